#pragma once
// Byte-level helpers shared by the JSON reader's passes (this folder only, but for the
// ordered path's templates, which ordered_reader.h brings to the files that read with it):
// byte classes, the fast scan over plain string bytes, and exact number conversion.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mdp::json::detail {

// The eight-byte scans below take the first byte of a load as the lowest.
static_assert(std::endian::native == std::endian::little);

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------
// Byte classes.

inline constexpr bool isSpace(Byte c) {
  return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
inline constexpr bool isDigit(Byte c) {
  return c >= '0' && c <= '9';
}
inline constexpr bool isHex(Byte c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes inside a string that need no attention while checking: not '"', '\\' or a control.
inline constexpr std::array<bool, 256> kStringPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Bytes inside a string that can be copied as they are while decoding: plain ASCII.
inline constexpr std::array<bool, 256> kStringAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The first byte at or after p that is not plain ASCII inside a string (a quote, a
// backslash, a control or a byte of 0x80 or more), or end. Sixteen bytes at a time where
// SSE2 is there (a byte of 0x80 or more is negative as a signed byte, so below 0x20), then
// eight at a time while eight remain: the lowest flagged byte of each test is exact, so
// the first one is found.
inline const Byte* skipStringAscii(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i flagged = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(flagged));
    if (hits != 0)
      return p + std::countr_zero(hits);
    p += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  while (end - p >= 8) {
    uint64_t x = 0;
    std::memcpy(&x, p, 8);
    const uint64_t quote = x ^ (kOnes * '"');
    const uint64_t backslash = x ^ (kOnes * '\\');
    const uint64_t flagged = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                             ((x - kOnes * 0x20) & ~x) | x;
    const uint64_t hits = flagged & kHigh;
    if (hits != 0)
      return p + (std::countr_zero(hits) >> 3);
    p += 8;
  }
  while (p != end && kStringAscii[*p]) ++p;
  return p;
}

// How many of the eight bytes in `x` (the first byte lowest) are ASCII digits before the
// first byte that is not. A byte below '0' flags through the subtraction, one above '9'
// (0x80 and more included) through the addition; a digit neither flags nor carries nor
// borrows, so the lowest flagged byte is exact.
inline int leadingDigits(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080;
  const uint64_t flagged = ((x + 0x4646464646464646) | (x - 0x3030303030303030)) & kHigh;
  return flagged == 0 ? 8 : std::countr_zero(flagged) >> 3;
}

// digitsValue() of digit values (bytes of 0 to 9) already shifted to the top.
inline uint64_t topDigitsValue(uint64_t v) {
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
      32;
  return v;
}

// The value of the first `n` (1 to 8) bytes of `x`, all ASCII digits, the first byte being
// the most significant digit: the digits are shifted to the top so that zero bytes stand
// in front of them, then combined pairwise, in fours and in eights.
inline uint64_t digitsValue(uint64_t x, int n) {
  return topDigitsValue((x - 0x3030303030303030) << (8 * (8 - n)));
}

inline constexpr uint64_t kPow10Integer[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};

// A number's decimal digits as an integer (exact while there are at most 19) and the power
// of ten that scales it.
struct Decimal {
  uint64_t mantissa;
  int64_t scale;
  int digits;
  bool negative;
  bool integer;  // written without fraction and exponent
};

// The powers of ten that are exact doubles.
inline constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The exact case of decimal to double conversion: digits below 2^53 scaled by a power of
// ten up to 10^22 take one correctly rounded multiplication or division, as both operands
// are exact doubles. Returns false outside that case.
inline bool exactDouble(const Decimal& d, double& out) {
  if (d.digits > 19 || d.mantissa > (uint64_t{1} << 53) || d.scale < -22 || d.scale > 22) {
    return false;
  }
  double v = static_cast<double>(d.mantissa);
  v = d.scale < 0 ? v / kPow10Double[-d.scale] : v * kPow10Double[d.scale];
  out = d.negative ? -v : v;
  return true;
}

// The value of an integer literal of at most 18 digits, which cannot overflow.
inline bool smallInteger(const Decimal& d, int64_t& out) {
  if (!d.integer || d.digits > 18)
    return false;
  const auto v = static_cast<int64_t>(d.mantissa);
  out = d.negative ? -v : v;
  return true;
}

}  // namespace mdp::json::detail
