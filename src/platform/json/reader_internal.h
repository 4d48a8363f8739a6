#pragma once
// The reader's passes as they call each other (this folder only; tests may use it too).
// reader.cpp fills records; syntax.cpp checks any value and words its errors;
// flat_scan.cpp checks and splits the common flat message in one pass.

#include <cstddef>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/binding.h"
#include "platform/json/reader.h"
#include "platform/json/scan_internal.h"

namespace mdp::json::detail {

// The full syntax check. On success [valueBegin, valueEnd) is the value without the
// whitespace around it; on failure the error text of reader.h.
Status checkValue(std::string_view input, ReadMode mode, const Byte*& valueBegin,
                  const Byte*& valueEnd);

// The fast path for the common feed message: an object whose members are all strings of plain
// ASCII without escapes, numbers or literals. One pass checks it, matches each member name
// to its field and notes where each value lies (and a number's digits); anything else
// (nesting, escapes, non-ASCII text, too many members for a field, any error) makes it
// give up, and the general check and fill take over, so every result and error text is
// theirs. The ordered reader (ordered_reader.h) comes first for the feed's tick; this path
// is what keeps a tick whose members come in another order fast: without it such a tick
// takes about 1.5 to 2 times as long (tick_decode_bench, the Reordered cases).
//
// One member that a field takes, as the scan found it. Left uninitialised until the
// scanner fills it: the hot path sets up no more than it uses.
struct FlatMember {
  // What the scan left ready to store: plain text, a double or an integer converted
  // exactly; kGeneral for the rest (null, a wrong kind, a number the exact conversion
  // does not cover), which the general fill takes from `value` on.
  enum class Ready : unsigned char { kGeneral, kText, kDouble, kInt64 };
  const Field* field;
  const Byte* value;  // the value's first byte
  Ready ready;
  size_t textSize;  // kText: the text is the textSize bytes after value's opening quote
  double real;      // kDouble
  int64_t integer;  // kInt64
};

constexpr size_t kMaxFlatMembers = 16;

// True when the message `input` is an object whose members are all plain-ASCII strings
// without escapes, numbers or literals, at most kMaxFlatMembers of them taken by a field
// of `schema`, with nothing around it but whitespace. Then `members` holds the `count`
// members that a field takes, in input order, and [valueBegin, valueEnd) is the object.
// False for anything else, valid or not.
bool scanFlat(std::string_view input, const RecordSchema& schema, FlatMember* members,
              size_t& count, const Byte*& valueBegin, const Byte*& valueEnd);

// read() without the flat fast path: the general check and fill only.
Status readGeneral(std::string_view input, ReadMode mode, const RecordSchema& schema, void* record);

}  // namespace mdp::json::detail
