#pragma once
// The strict JSON reader. It checks one JSON value for syntax and fills a bound record
// (binding.h) from it. Pure: no I/O, no global state, no exceptions; the input is one
// buffer that the caller already holds. Nothing is allocated from sizes the input announces,
// and a record whose text fields hold no escapes is filled without allocating beyond the
// capacity its strings already have.
//
// Two ways to read:
// - Stream (an HTTP body): leading whitespace skipped, exactly one value read, whatever
//   follows it never examined. Empty or whitespace-only input fails with "EOF"; input that
//   ends inside the value fails with "unexpected EOF".
// - Message (one feed message): the input must be exactly one value with at most whitespace
//   around it; other text after it fails with "invalid character 'x' after top-level value";
//   input that ends inside the value, or holds no value, fails with
//   "unexpected end of JSON input".
//
// Syntax is strict RFC 8259 and nesting deeper than kMaxDepth arrays and objects is
// rejected. A syntax error reads "invalid character " + the character in single quotes + " "
// + the place it was met ("looking for beginning of value", "after object key", ...).
// The whole value is checked before anything is stored: a syntax error leaves the record
// untouched.
//
// Filling a record:
// - a member goes to the field of the same name, else to a field whose name matches it
//   without regard to case (ASCII letters; U+212A KELVIN SIGN matches k and U+017F LONG S
//   matches s, as simple case folding has it); unknown members are skipped;
// - a repeated member is applied each time (the last wins; nested objects merge);
// - null leaves a field as it was; a top-level null leaves the record as it was;
// - a value of the wrong kind leaves its field as it was, reading goes on, and the first
//   such mismatch is the result: "json: cannot decode number into \"token\" of type string"
//   (a member path such as "data.ticks_received"; for the top level "value of type Name";
//   a number that a numeric field cannot take is quoted: "number 1.5 into ... int64");
// - an int64 field takes only an integer literal within the signed 64-bit range; a double
//   field takes any number, correctly rounded, a magnitude too large for a double being a
//   mismatch and one too small becoming 0 or a subnormal; a number in quotes is text;
// - string escapes are decoded; an escaped lone surrogate and every byte that is not part
//   of valid UTF-8 become U+FFFD.
// After a failure the record may be partly filled and must not be used.

#include <cstddef>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/binding.h"

namespace mdp::json {

// Arrays and objects nested deeper than this are a syntax error.
inline constexpr size_t kMaxDepth = 10000;

enum class ReadMode { kStream, kMessage };

// Checks `input` for syntax by the rules of `mode`. On success returns the offset just
// past the value (in message mode, input.size()); on failure the error text above.
Result<size_t> checkSyntax(std::string_view input, ReadMode mode);

// Reads one value from `input` into the record at `record`, whose type must be the one
// `schema` describes. Prefer the typed functions below.
Status read(std::string_view input, ReadMode mode, const RecordSchema& schema, void* record);

// Stream reading into `out` (an HTTP body).
template <class R>
Status readStream(std::string_view input, const Record<R>& binding, R& out) {
  return read(input, ReadMode::kStream, binding.schema(), &out);
}

// Message reading into `out` (one whole feed message). For messages that nearly always
// hold the declared members in the declared order, ordered_reader.h reads faster with the
// same results.
template <class R>
Status readMessage(std::string_view input, const Record<R>& binding, R& out) {
  return read(input, ReadMode::kMessage, binding.schema(), &out);
}

}  // namespace mdp::json
