/*
 * Builds console text from doubles, byte strings and wall-clock nanoseconds; the public functions
 * do not depend on one another. formatFixed leaves the rounding to snprintf, while formatShortest
 * takes only the digits and exponent from to_chars and lays them out itself. quote decodes one
 * code point at a time, lets isPrintable decide whether it is copied, and writes the rest through
 * appendHex. The two time functions first round down to whole seconds or milliseconds, so that
 * readings before 1970 come out right, and then let the C library split the date.
 */
#include "platform/text/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/base/units.h"
#include "platform/text/utf8.h"

namespace mdp::text {
namespace {

// Printable as the console shows it: graphic characters and the ASCII blank. Controls,
// format characters, separators other than U+0020, private use and non-characters are not.
bool isPrintable(char32_t cp) {
  // Controls and DEL must be refused before the shortcut below accepts the rest of ASCII.
  if (cp < 0x20 || cp == 0x7F)
    return false;
  if (cp < 0x7F)
    return true;
  // Takes in the C1 controls and the no-break space U+00A0; U+00AD is the soft hyphen, a format
  // character.
  if (cp <= 0xA0 || cp == 0xAD)
    return false;
  if (cp == 0x061C || cp == 0x1680 || cp == 0x180E)
    return false;
  if (cp >= 0x2000 && cp <= 0x200F)
    return false;
  if (cp >= 0x2028 && cp <= 0x202F)
    return false;
  if (cp >= 0x205F && cp <= 0x206F)
    return false;
  if (cp == 0x3000 || cp == 0xFEFF)
    return false;
  if (cp >= 0xE000 && cp <= 0xF8FF)
    return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB)
    return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF, which are
  // non-characters.
  if ((cp & 0xFFFE) == 0xFFFE)
    return false;
  // From plane 14 up there are tags, variation selectors and private use planes.
  if (cp >= 0xE0000)
    return false;
  return true;
}

// Writes exactly `digits` digits, high ones first, with leading zeros: 0x1B with 2 gives "1b".
// Bits above that width are dropped, so the caller picks a width that fits.
void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string formatFixed(double value, int decimals) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  // printf renders the exact binary value, rounded to nearest with ties to even.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return std::string(buf, static_cast<size_t>(n));
}

std::string formatShortest(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  // -0.0 == 0 is true, so only signbit can tell the two zeros apart.
  if (value == 0)
    return std::signbit(value) ? "-0" : "0";

  // Shortest round-trip digits in scientific form: "-d.ddde±XX".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  // Dropping the point leaves bare digits whose first one has the weight 10^exp: 1.0855e+00
  // becomes "10855" with exp 0.
  for (char c : sci.substr(0, e)) {
    if (c != '.')
      digits += c;
  }
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a '+' has to be stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);

  // 2.5e6 has digits "25" and exp 6, hence "2.5e+06"; 999999 has exp 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10)
      out += '0';
    out += std::to_string(mag);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // 0.00012 has digits "12" and exp -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The integer part has exp + 1 digits. For 100 the digits are "1" and exp is 2, so two zeros are
  // added; for 123456.5 the point goes after the sixth digit.
  const size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t len = decodeUtf8(s, i, cp);
    // Length 0 marks an invalid byte. Only that byte is escaped and skipped, so a valid sequence
    // right behind it is still read whole.
    if (len == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Comes before the isPrintable test, which would let both characters through without a
    // backslash.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrintable(cp)) {
      out.append(s, i, len);
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, cp, 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            appendHex(out, cp, 4);
          } else {
            out += "\\U";
            appendHex(out, cp, 8);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string formatLocalDateTime(int64_t wallNs) {
  std::time_t secs = static_cast<std::time_t>(wallNs / kNsPerSecond);
  // Division truncates towards zero, so -1 ns would land on second 0; the step back gives 23:59:59
  // of the day before.
  if (wallNs % kNsPerSecond < 0)
    --secs;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, static_cast<size_t>(n));
}

std::string formatUtcTimestamp(int64_t wallNs) {
  int64_t millis = wallNs / kNsPerMs;
  if (wallNs % kNsPerMs < 0)
    --millis;
  std::time_t secs = static_cast<std::time_t>(millis / 1000);
  int64_t ms = millis % 1000;
  // The remainder takes the sign of millis. For -1 ns millis is -1, so secs goes from 0 to -1 and
  // ms from -1 to 999.
  if (ms < 0) {
    --secs;
    ms += 1000;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, static_cast<int>(ms));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace mdp::text
