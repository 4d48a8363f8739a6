#pragma once
// ASCII-only character handling for protocol text (header names, schemes, host names,
// option words): case folding and comparing without case, trimming the blanks (space and
// tab) that protocols allow around a value, and hex digits. Bytes of 0x80 and above are
// never letters here; nothing depends on the locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace mdp::text {

// Space and tab: the optional whitespace of HTTP header values and similar lists.
inline constexpr std::string_view kBlanks = " \t";

inline constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline constexpr unsigned char lowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
inline constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `s` with A-Z turned into a-z.
inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Whether a and b are the same when ASCII case is ignored.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i]))
      return false;
  }
  return true;
}

inline bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

inline bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// `s` without the bytes of `chars` at its start.
inline std::string_view trimLeft(std::string_view s, std::string_view chars = kBlanks) {
  const size_t first = s.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// `s` without the bytes of `chars` at its end.
inline std::string_view trimRight(std::string_view s, std::string_view chars = kBlanks) {
  const size_t last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// `s` without blanks at either end.
inline std::string_view trimBlanks(std::string_view s) {
  return trimRight(trimLeft(s));
}

// The value (0 to 15) of a hex digit in either case, or -1 for any other byte.
inline constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace mdp::text
