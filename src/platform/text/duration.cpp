/*
 * Converts between signed nanosecond counts and duration text in integer arithmetic. parseDuration
 * consumes the text from the front, one number and unit at a time, and applies the sign only to
 * the finished total. formatDuration splits the magnitude from the smallest unit upwards and puts
 * the sign in front last. Both hold magnitudes as unsigned values up to 2^63, because the most
 * negative count has no positive counterpart in 64 signed bits.
 */
#include "platform/text/duration.h"

#include <cstdint>
#include <limits>

namespace mdp::text {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The unit at the front of `s` and its length in nanoseconds; 0 when unknown.
uint64_t unitNanos(std::string_view u) {
  if (u == "ns")
    return 1;
  // The micro sign has two code points in use, U+00B5 and the Greek letter U+03BC; both are
  // accepted.
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs")
    return 1'000;
  if (u == "ms")
    return 1'000'000;
  if (u == "s")
    return 1'000'000'000;
  if (u == "m")
    return 60'000'000'000;
  if (u == "h")
    return 3'600'000'000'000;
  return 0;
}

// Appends the digits of v, left to right, with `prec` digits after a point, trailing
// zeros (and the point with them) dropped. Returns v / 10^prec for the integer part.
uint64_t appendFraction(std::string& frac, uint64_t v, int prec) {
  // Digits come off the low end, so trailing zeros are met first and skipped until a nonzero digit
  // sets this flag; later zeros are kept. With v = 1500 and prec = 3, two zeros are skipped, 5
  // gives ".5" and 1 is returned.
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print)
      digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print)
    frac = "." + digits;
  return v;
}

}  // namespace

std::optional<Duration> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" is zero too; "00" goes on to the loop and fails for
  // want of a unit.
  if (s == "0")
    return Duration(0);
  if (s.empty())
    return std::nullopt;

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0])))
      return std::nullopt;
    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checking before the multiplication keeps whole * 10 plus a digit below 2^64, so the second
      // check sees a value that has not wrapped.
      if (whole > kMaxMagnitude / 10)
        return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kMaxMagnitude)
        return std::nullopt;
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what 64 bits hold are dropped, as they cannot change the
    // whole nanoseconds of any unit.
    uint64_t frac = 0;
    uint64_t scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Stops after 18 digits, with scale at 10^18; the loop still walks over the remaining
        // digits so that the unit is found behind them.
        if (scale <= std::numeric_limits<uint64_t>::max() / 10 / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
          scale *= 10;
        }
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post)
      return std::nullopt;
    // The unit is everything up to the next digit or point, so "1s-1s" yields the unknown unit
    // "s-" and is refused.
    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || isDigit(s[u]))) ++u;
    if (u == 0)
      return std::nullopt;
    const uint64_t unit = unitNanos(s.substr(0, u));
    if (unit == 0)
      return std::nullopt;
    s.remove_prefix(u);

    if (whole > kMaxMagnitude / unit)
      return std::nullopt;
    uint64_t term = whole * unit;
    if (frac > 0) {
      // The product can need more than 64 bits: 18 digits times the nanoseconds of an hour far
      // exceed 2^64. The division truncates; for "1.5h" it is 5 * 3.6e12 / 10 = 1.8e12.
      const Uint128 part = static_cast<Uint128>(frac) * unit / static_cast<Uint128>(scale);
      term += static_cast<uint64_t>(part);
      if (term > kMaxMagnitude)
        return std::nullopt;
    }
    total += term;
    if (total > kMaxMagnitude)
      return std::nullopt;
  }
  // Unsigned negation maps 2^63 to itself, which as a signed value is INT64_MIN.
  if (neg)
    return Duration(static_cast<int64_t>(0 - total));
  // The positive range ends one lower, at 2^63 - 1.
  if (total > kMaxMagnitude - 1)
    return std::nullopt;
  return Duration(static_cast<int64_t>(total));
}

std::string formatDuration(Duration d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negated as unsigned, since -n would overflow for INT64_MIN.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  // Below a second a single unit is used, the largest one with a nonzero whole part: 999'999
  // prints as 999.999µs.
  if (u < 1'000'000'000) {
    if (u == 0)
      return "0s";
    std::string frac;
    std::string unit;
    if (u < 1'000) {
      unit = "ns";
    } else if (u < 1'000'000) {
      u = appendFraction(frac, u, 3);
      unit = "\xC2\xB5s";
    } else {
      u = appendFraction(frac, u, 6);
      unit = "ms";
    }
    out = std::to_string(u) + frac + unit;
  } else {
    // Text grows to the left: 7'384'500'000'000 leaves 7384 seconds and ".5", giving "4.5s", then
    // "3m" from 123 minutes, then "2h". Once hours are present the minutes are printed even when
    // zero, as in 1h0m0s.
    std::string frac;
    u = appendFraction(frac, u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0)
        out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace mdp::text
