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

// The fast path for the common message: an object whose members are all strings of plain
// ASCII without escapes, numbers or literals. One pass checks it and notes where each
// member's name and value lie (and a number's digits); anything else (nesting, escapes,
// non-ASCII text, too many members, any error) makes it give up, and the general check
// and fill take over, so every result and error text is theirs.
//
// One member as the scan found it. Left uninitialised until the scanner fills it: the hot
// path sets up no more than it uses.
struct FlatMember {
  const char* name;
  size_t nameSize;
  const Byte* value;
  const Byte* valueEnd;
  Decimal number;  // when the value is a number
};

constexpr size_t kMaxFlatMembers = 16;

// True when `input` is an object whose members are all plain-ASCII strings without
// escapes, numbers or literals, at most kMaxFlatMembers of them, with nothing after it
// but whitespace in message mode. Then `members` holds `count` members in input order and
// [valueBegin, valueEnd) is the object. False for anything else, valid or not.
bool scanFlat(std::string_view input, ReadMode mode, FlatMember* members, size_t& count,
              const Byte*& valueBegin, const Byte*& valueEnd);

// read() without the flat fast path: the general check and fill only.
Status readGeneral(std::string_view input, ReadMode mode, const RecordSchema& schema, void* record);

}  // namespace mdp::json::detail
