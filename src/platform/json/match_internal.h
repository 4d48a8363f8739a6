#pragma once
// Matching a JSON member name to a record's field (this folder only): the exact name
// first, else the name without regard to case. No allocation; the key is the decoded name.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/json/binding.h"
#include "platform/json/scan_internal.h"
#include "platform/text/ascii.h"

namespace mdp::json::detail {

// Whether `key` equals the ASCII `name` under simple case folding. Besides the ASCII
// letters, only U+212A (folds to k) and U+017F (folds to s) fold onto ASCII.
inline bool foldEquals(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (const char nc : name) {
    if (k == key.size())
      return false;
    const Byte n = text::lowerAscii(static_cast<Byte>(nc));
    const Byte c = static_cast<Byte>(key[k]);
    if (c < 0x80) {
      if (text::lowerAscii(c) != n)
        return false;
      ++k;
    } else if (n == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (n == 's' && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

template <class T>
bool sameBytes(const char* a, const char* b) {
  T x;
  T y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// a == b, in word-sized (possibly overlapping) compares.
inline bool sameName(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size())
    return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!sameBytes<uint64_t>(x + i, y + i))
        return false;
    }
    return sameBytes<uint64_t>(x + n - 8, y + n - 8);
  }
  if (n >= 4)
    return sameBytes<uint32_t>(x, y) && sameBytes<uint32_t>(x + n - 4, y + n - 4);
  if (n >= 2)
    return sameBytes<uint16_t>(x, y) && sameBytes<uint16_t>(x + n - 2, y + n - 2);
  return n == 0 || x[0] == y[0];
}

// The field for member name `key`: the exact name first, else the first case-folded match.
// Members mostly come in the declared order, so the exact search starts at `hint`, which
// is left just after the field found.
inline const Field* findField(const RecordSchema& schema, std::string_view key, size_t& hint) {
  const size_t n = schema.fields.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = hint + k < n ? hint + k : hint + k - n;
    if (sameName(schema.fields[i].name, key)) {
      hint = i + 1 < n ? i + 1 : 0;
      return &schema.fields[i];
    }
  }
  for (const Field& f : schema.fields) {
    if (foldEquals(key, f.name))
      return &f;
  }
  return nullptr;
}

}  // namespace mdp::json::detail
