#pragma once
// The ordered form read all at once, on processors with AVX-512 (BW, DQ, VBMI and VBMI2),
// BMI2 and POPCNT:
// the other way to the member-after-member path of ordered_internal.h, for messages of up
// to 128 bytes. Included through ordered_reader.h, as ordered_internal.h is.
//
// The whole message is loaded into two 64-byte registers and turned into bit masks: its
// quotes, and its bytes that are not plain ASCII. No member name holds a quote, so each
// joint holds a fixed number of them, and where every joint starts follows from the quote
// positions alone: after a text, at the text's closing quote, which is quote number so
// many; after a number, one byte before the joint's first quote. Every member's place is
// then found at once instead of one after the other, and the numbers (up to four) are
// gathered into four sixteen-byte lanes of one register, checked and converted together.
//
// What it takes is decided by the checks alone, not by how the places were found: every
// joint where it was placed, the joints and values covering the message end to end, as
// many quotes in the message as in the joints (so none in a text), no byte that is not
// plain ASCII, and every number one that the member-after-member path takes from its
// sixteen-byte window (non-negative, at most fifteen bytes with the point, digits on both
// sides of a point, no leading 0 before a digit). The values are the ones that path gives:
// the same digits, the same one conversion. Anything else is declined, and that path
// decides.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/json/ordered_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define MDP_JSON_MASKED_PATH 1
#include <immintrin.h>
#endif

namespace mdp::json::detail {

// The longest message the masked path reads: two registers.
inline constexpr size_t kMaskedMaxBytes = 128;

#if defined(MDP_JSON_MASKED_PATH)

// Whether this processor runs the masked path, found once at start-up.
inline const bool kMaskedPathUsable = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}();

#define MDP_JSON_MASKED_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The binding's shape as the masked path needs it, all at compile time. Joint j's start is
// byte j of a register (the starts), and the numbers' lanes are sixteen bytes each.
template <const auto& kBinding>
struct MaskedShape {
  static constexpr std::span<const Field> kFields = kOrderedFields<kBinding>;
  static constexpr size_t kCount = kFields.size();

  static constexpr bool isNumber(size_t i) {
    return kFields[i].kind == FieldKind::kDouble || kFields[i].kind == FieldKind::kInt64;
  }

  static constexpr size_t jointSize(size_t j) { return writeJoint(kFields, j, nullptr); }

  // Joint j's byte b.
  static constexpr char jointByte(size_t j, size_t b) {
    char bytes[256] = {};
    if (jointSize(j) <= sizeof bytes)
      writeJoint(kFields, j, bytes);
    return bytes[b % sizeof bytes];
  }

  // Quotes in the joints before joint j.
  static constexpr size_t quotesBefore(size_t j) {
    size_t n = 0;
    for (size_t i = 0; i < j; ++i) {
      for (size_t b = 0; b < jointSize(i); ++b) n += jointByte(i, b) == '"' ? 1 : 0;
    }
    return n;
  }

  // Which of the (at most four) number lanes field i's value goes to.
  static constexpr size_t lane(size_t i) {
    size_t n = 0;
    for (size_t f = 0; f < i; ++f) n += isNumber(f) ? 1 : 0;
    return n;
  }

  static constexpr size_t kNumbers = lane(kCount);
  static constexpr size_t kQuotes = quotesBefore(kCount + 1);

  // All joints one after the other.
  static constexpr size_t kJointBytes = [] {
    size_t n = 0;
    for (size_t j = 0; j <= kCount; ++j) n += jointSize(j);
    return n;
  }();

  // No shorter message can be the ordered form.
  static constexpr size_t kMinBytes = kJointBytes + kNumbers;

  static constexpr bool kApplies = kOrderedApplies<kBinding> && kCount >= 1 && kCount < 16 &&
                                   kNumbers <= 4 && kQuotes < 64 && kJointBytes <= 128;

  // A 64-byte table, filled byte by byte.
  struct Table {
    uint8_t b[64];
  };
  template <class Fill>
  static constexpr Table table(Fill fill) {
    Table t{};
    for (size_t i = 0; i < 64; ++i) t.b[i] = static_cast<uint8_t>(fill(i));
    return t;
  }

  // Byte i of the joints one after the other: its joint and its place in that joint.
  struct JointByte {
    size_t joint;
    size_t offset;
  };
  static constexpr JointByte locate(size_t i) {
    size_t j = 0;
    while (j < kCount && i >= jointSize(j)) i -= jointSize(j++);
    return {j, i};
  }
  // The same for each of the two 64-byte halves (h), and the byte's value.
  static constexpr Table kJointOf[2] = {table([](size_t i) { return locate(i).joint; }),
                                        table([](size_t i) { return locate(64 + i).joint; })};
  static constexpr Table kOffsetOf[2] = {table([](size_t i) { return locate(i).offset; }),
                                         table([](size_t i) { return locate(64 + i).offset; })};
  static constexpr char expectedByte(size_t i) {
    return i < kJointBytes ? jointByte(locate(i).joint, locate(i).offset) : 0;
  }
  static constexpr Table kExpected[2] = {table([](size_t i) { return expectedByte(i); }),
                                         table([](size_t i) { return expectedByte(64 + i); })};
  static constexpr uint64_t kJointMask[2] = {
      kJointBytes >= 64 ? ~uint64_t{0} : (uint64_t{1} << kJointBytes) - 1,
      kJointBytes <= 64    ? 0
      : kJointBytes >= 128 ? ~uint64_t{0}
                           : (uint64_t{1} << (kJointBytes - 64)) - 1};

  // Whether joint j starts one byte before its first quote: after a number, at the ','.
  static constexpr size_t startBefore(size_t j) { return j >= 1 && j < kCount && isNumber(j - 1); }
  // Byte j: which quote joint j starts at (after a text, its closing quote; after a number,
  // the quote one byte after the ','), and whether one byte before it.
  static constexpr Table kStartQuote =
      table([](size_t j) { return j >= 1 && j <= kCount ? quotesBefore(j) : 0; });
  static constexpr Table kBeforeQuote = table([](size_t j) { return startBefore(j); });
  static constexpr Table kJointSize =
      table([](size_t j) { return j <= kCount ? jointSize(j) : 0; });
  static constexpr Table kNextJoint = table([](size_t j) { return j + 1 < 64 ? j + 1 : 0; });
  // The joints whose start a quote gives; joint 0 starts at 0, and the last one after a
  // number at the message's last byte.
  static constexpr uint64_t kQuotedStarts =
      ((uint64_t{1} << (kCount + 1)) - 2) & ~(isNumber(kCount - 1) ? uint64_t{1} << kCount : 0);
  // Each number lane's field: its value runs from the end of joint f to the start of f + 1.
  static constexpr size_t numberField(size_t k) {
    for (size_t f = 0; f < kCount; ++f) {
      if (isNumber(f) && lane(f) == k)
        return f;
    }
    return 0;
  }
  // Whether a quote gives joint j's start at all (not joint 0, nor the last one after a
  // number).
  static constexpr bool quotedStart(size_t j) { return (kQuotedStarts >> j) & 1; }
  // A number lane's bounds straight from the quote positions (one shuffle fewer on the way
  // to its bytes than through the joints' starts): its end is joint f + 1's start, its start
  // joint f's end.
  static constexpr uint64_t lanesWhere(bool (*pick)(size_t f)) {
    uint64_t m = 0;
    for (size_t k = 0; k < kNumbers; ++k) {
      if (pick(numberField(k)))
        m |= uint64_t{0xFFFF} << (16 * k);
    }
    return m;
  }
  static constexpr uint64_t kQuotedEndLanes =
      lanesWhere([](size_t f) { return quotedStart(f + 1); });
  static constexpr uint64_t kQuotedStartLanes = lanesWhere([](size_t f) { return quotedStart(f); });
  static constexpr Table kNumberEndQuote =
      table([](size_t i) { return quotesBefore(numberField(i / 16) + 1); });
  static constexpr Table kNumberStartQuote =
      table([](size_t i) { return quotesBefore(numberField(i / 16)); });
  // The end less sixteen, plus the byte's place in its lane: the byte of the message the
  // lane's byte is.
  static constexpr Table kNumberEndIndex =
      table([](size_t i) { return i % 16 - 16 - startBefore(numberField(i / 16) + 1); });
  static constexpr Table kNumberStartOffset = table([](size_t i) {
    const size_t f = numberField(i / 16);
    return jointSize(f) - startBefore(f);
  });
  static constexpr uint64_t kUsedLanes =
      kNumbers >= 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * kNumbers)) - 1;
  static constexpr bool kHasDoubles = [] {
    for (const Field& f : kFields) {
      if (f.kind == FieldKind::kDouble)
        return true;
    }
    return false;
  }();
  // The lanes of the int64 fields: no point there.
  static constexpr uint64_t kIntegerLanes = [] {
    uint64_t m = 0;
    for (size_t i = 0; i < kCount; ++i) {
      if (kFields[i].kind == FieldKind::kInt64)
        m |= uint64_t{0xFFFF} << (16 * lane(i));
    }
    return m;
  }();
};

template <class Table>
[[gnu::always_inline]] MDP_JSON_MASKED_TARGET inline __m512i loadTable(const Table& t) {
  return _mm512_loadu_si512(t.b);
}

// Byte j of a register of at most sixteen bytes of interest.
template <size_t J>
[[gnu::always_inline]] inline size_t byteOf(uint64_t low, uint64_t high) {
  return static_cast<size_t>(((J < 8 ? low : high) >> (8 * (J % 8))) & 0xFF);
}

template <const auto& kBinding, class R, size_t... I>
MDP_JSON_MASKED_TARGET bool readMaskedMembers(const Byte* begin, size_t n, R& out,
                                              std::index_sequence<I...>) {
  using Shape = MaskedShape<kBinding>;
  constexpr size_t kCount = sizeof...(I);

  // The message as masks.
  const __mmask64 in0 = n >= 64 ? ~uint64_t{0} : _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
  const __mmask64 in1 = n <= 64 ? 0 : _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n - 64));
  const __m512i x0 = _mm512_maskz_loadu_epi8(in0, begin);
  const __m512i x1 = _mm512_maskz_loadu_epi8(in1, begin + 64);
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i space = _mm512_set1_epi8(0x20);
  const __m512i backslash = _mm512_set1_epi8('\\');
  const uint64_t q0 = _mm512_cmpeq_epi8_mask(x0, quote);
  const uint64_t q1 = _mm512_cmpeq_epi8_mask(x1, quote);
  // A control, a byte of 0x80 or more (below 0x20 as a signed byte) or a backslash.
  const uint64_t others =
      _mm512_mask_cmplt_epi8_mask(in0, x0, space) | _mm512_mask_cmplt_epi8_mask(in1, x1, space) |
      _mm512_cmpeq_epi8_mask(x0, backslash) | _mm512_cmpeq_epi8_mask(x1, backslash);
  const auto c0 = static_cast<uint64_t>(_mm_popcnt_u64(q0));
  if (c0 + static_cast<uint64_t>(_mm_popcnt_u64(q1)) != Shape::kQuotes || others != 0)
    return false;

  // Byte k: where quote k is.
  const __m512i iota = _mm512_set_epi64(0x3f3e3d3c3b3a3938, 0x3736353433323130, 0x2f2e2d2c2b2a2928,
                                        0x2726252423222120, 0x1f1e1d1c1b1a1918, 0x1716151413121110,
                                        0x0f0e0d0c0b0a0908, 0x0706050403020100);
  const __m512i lowQuotes = _mm512_maskz_compress_epi8(q0, iota);
  const __m512i highQuotes =
      _mm512_maskz_compress_epi8(q1, _mm512_add_epi8(iota, _mm512_set1_epi8(64)));
  const __m512i count0 = _mm512_set1_epi8(static_cast<char>(c0));
  const __m512i pick = _mm512_mask_add_epi8(iota, _mm512_cmpge_epu8_mask(iota, count0), iota,
                                            _mm512_sub_epi8(_mm512_set1_epi8(64), count0));
  const __m512i quotes = _mm512_permutex2var_epi8(lowQuotes, pick, highQuotes);

  // Byte j: where joint j starts and ends.
  __m512i starts = _mm512_sub_epi8(
      _mm512_maskz_permutexvar_epi8(Shape::kQuotedStarts, loadTable(Shape::kStartQuote), quotes),
      loadTable(Shape::kBeforeQuote));
  if constexpr (Shape::isNumber(kCount - 1))
    starts = _mm512_mask_mov_epi8(starts, uint64_t{1} << kCount,
                                  _mm512_set1_epi8(static_cast<char>(n - 1)));
  const __m512i ends = _mm512_add_epi8(starts, loadTable(Shape::kJointSize));
  const __m512i nextStarts =
      _mm512_maskz_permutexvar_epi8(~uint64_t{0}, loadTable(Shape::kNextJoint), starts);
  constexpr uint64_t kJoints = (uint64_t{1} << (kCount + 1)) - 1;
  constexpr uint64_t kValues = (uint64_t{1} << kCount) - 1;
  // Every start within the message, every value from its joint's end to the next joint's
  // start, the last joint ending the message.
  bool ok = (_mm512_mask_cmplt_epu8_mask(kJoints, starts, _mm512_set1_epi8(static_cast<char>(n))) ==
             kJoints) &&
            (_mm512_mask_cmple_epu8_mask(kValues, ends, nextStarts) == kValues) &&
            (_mm512_mask_cmpeq_epi8_mask(uint64_t{1} << kCount, ends,
                                         _mm512_set1_epi8(static_cast<char>(n))) != 0);
  // Every joint's bytes where it starts.
  for (int h = 0; h < 2; ++h) {
    if (Shape::kJointMask[h] == 0)
      continue;
    const __m512i at = _mm512_add_epi8(
        _mm512_maskz_permutexvar_epi8(~uint64_t{0}, loadTable(Shape::kJointOf[h]), starts),
        loadTable(Shape::kOffsetOf[h]));
    const __m512i found = _mm512_permutex2var_epi8(x0, at, x1);
    ok &= _mm512_mask_cmpneq_epi8_mask(Shape::kJointMask[h], found,
                                       loadTable(Shape::kExpected[h])) == 0;
  }

  // A message whose members come in another order mostly fails here: no number work then.
  if (!ok)
    return false;

  // The numbers, each right-aligned in a lane of sixteen bytes.
  uint64_t mantissas[8];
  double reals[8];
  uint64_t points = 0;
  if constexpr (Shape::kNumbers != 0) {
    const __m512i lane = _mm512_set_epi64(
        0x0f0e0d0c0b0a0908, 0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x0706050403020100,
        0x0f0e0d0c0b0a0908, 0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x0706050403020100);
    const __m512i sixteen = _mm512_set1_epi8(16);
    // Lane byte i is message byte end - 16 + i; vpermt2b reads the 128 bytes of x0 and x1
    // by the low seven bits of each index.
    __m512i index =
        _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(Shape::kQuotedEndLanes,
                                                      loadTable(Shape::kNumberEndQuote), quotes),
                        loadTable(Shape::kNumberEndIndex));
    if constexpr (Shape::isNumber(kCount - 1)) {
      constexpr uint64_t kLastLane = uint64_t{0xFFFF} << (16 * Shape::lane(kCount - 1));
      index =
          _mm512_mask_add_epi8(index, kLastLane, index, _mm512_set1_epi8(static_cast<char>(n - 1)));
    }
    const __m512i bytes = _mm512_permutex2var_epi8(x0, index, x1);
    const __m512i numberStarts =
        _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(Shape::kQuotedStartLanes,
                                                      loadTable(Shape::kNumberStartQuote), quotes),
                        loadTable(Shape::kNumberStartOffset));
    // The size: 16 + (end - 16 + i) - i - start, at any byte of the lane.
    const __m512i sizes =
        _mm512_sub_epi8(_mm512_sub_epi8(_mm512_add_epi8(index, sixteen), lane), numberStarts);
    // 1 to 15 bytes; a lane's bytes from 16 - size on are the number's.
    ok &=
        _mm512_mask_cmpgt_epu8_mask(Shape::kUsedLanes, _mm512_sub_epi8(sizes, _mm512_set1_epi8(1)),
                                    _mm512_set1_epi8(14)) == 0;
    const uint64_t spans =
        _mm512_mask_cmpge_epu8_mask(Shape::kUsedLanes, lane, _mm512_sub_epi8(sixteen, sizes));

    points = _mm512_mask_cmpeq_epi8_mask(spans, bytes, _mm512_set1_epi8('.'));
    const uint64_t digitBytes = spans & ~points;
    const __m512i values = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
    const uint64_t notDigits = _mm512_mask_cmpgt_epu8_mask(digitBytes, values, _mm512_set1_epi8(9));
    // Each lane's first byte (none of them is a lane's byte 0, so no bit crosses lanes).
    const uint64_t firsts = spans & ~(spans << 1);
    const uint64_t zeros = _mm512_mask_cmpeq_epi8_mask(firsts, bytes, _mm512_set1_epi8('0'));
    // Byte 0 of each lane that holds a point: a lane's high bit is set when any of its 15
    // low bits or the high bit itself is.
    constexpr uint64_t kLow15 = 0x7FFF7FFF7FFF7FFF;
    const uint64_t pointLanes =
        ((((points & kLow15) + kLow15) | points) >> 15) & 0x0001000100010001;
    // A lane's bytes up to its point, and its points but the first (no borrow leaves a lane
    // that holds a point).
    const uint64_t upToPoint = (points << 1) - pointLanes;
    const uint64_t morePoints = points & (points - pointLanes);
    // No byte but digits and points; at most one point, neither first nor last nor in an
    // integer; no 0 first with a digit after it.
    constexpr uint64_t kLastBytes = 0x8000800080008000;
    ok &= (notDigits | morePoints | (points & (firsts | kLastBytes | Shape::kIntegerLanes)) |
           ((zeros << 1) & digitBytes)) == 0;

    // The digits without the point: the ones before it move up one byte.
    const __m512i digits = _mm512_maskz_mov_epi8(digitBytes, values);
    const __m512i packed =
        _mm512_mask_blend_epi8(upToPoint, digits, _mm512_bslli_epi128(digits, 1));
    // Sixteen digits to one integer per lane: pairs, fours, eights, then the two eights.
    const __m512i pairs = _mm512_maddubs_epi16(packed, _mm512_set1_epi16(0x010a));
    const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
    const __m512i eights =
        _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), _mm512_set1_epi32(0x00012710));
    const __m512i whole =
        _mm512_add_epi64(_mm512_maskz_mul_epu32(0xFF, eights, _mm512_set1_epi64(100000000)),
                         _mm512_maskz_srli_epi64(0xFF, eights, 32));
    _mm512_storeu_si512(mantissas, whole);
    // The doubles as the member-after-member path converts them, each lane on its own: the
    // digits exactly, then one correctly rounded division by 10 to the digits after the
    // point (15 less the point's byte in the lane; none without a point).
    if constexpr (Shape::kHasDoubles) {
      uint64_t fractions[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < 4; ++k) {
        const auto lanePoints = static_cast<uint32_t>((points >> (16 * k)) & 0xFFFF);
        fractions[k] = static_cast<uint64_t>(15 - std::countr_zero(lanePoints | 0x8000));
      }
      const __m512i powers = _mm512_set_epi64(
          0, static_cast<int64_t>(fractions[3]), 0, static_cast<int64_t>(fractions[2]), 0,
          static_cast<int64_t>(fractions[1]), 0, static_cast<int64_t>(fractions[0]));
      const __m512d scale = _mm512_permutex2var_pd(_mm512_loadu_pd(kPow10Double), powers,
                                                   _mm512_loadu_pd(kPow10Double + 8));
      _mm512_storeu_pd(reals, _mm512_div_pd(_mm512_cvtepi64_pd(whole), scale));
    }
  }
  if (!ok)
    return false;

  const __m128i startBytes = _mm512_maskz_extracti32x4_epi32(0xF, starts, 0);
  const __m128i endBytes = _mm512_maskz_extracti32x4_epi32(0xF, ends, 0);
  const auto startsLow = static_cast<uint64_t>(_mm_cvtsi128_si64(startBytes));
  const auto startsHigh = static_cast<uint64_t>(_mm_extract_epi64(startBytes, 1));
  const auto endsLow = static_cast<uint64_t>(_mm_cvtsi128_si64(endBytes));
  const auto endsHigh = static_cast<uint64_t>(_mm_extract_epi64(endBytes, 1));

  OrderedValue values[kCount];
  const auto takeValue = [&]<size_t F>(std::integral_constant<size_t, F>) {
    OrderedValue& v = values[F];
    if constexpr (Shape::isNumber(F)) {
      constexpr size_t kLane = Shape::lane(F);
      if constexpr (kOrderedFields<kBinding>[F].kind == FieldKind::kDouble)
        v.real = reals[2 * kLane];
      else
        v.integer = static_cast<int64_t>(mantissas[2 * kLane]);
    } else {
      const size_t from = byteOf<F>(endsLow, endsHigh);
      v.text = begin + from;
      v.size = byteOf<F + 1>(startsLow, startsHigh) - from;
    }
  };
  (takeValue(std::integral_constant<size_t, I>()), ...);
  (orderedStore<kBinding, I>(out, values[I]), ...);
  return true;
}

// True when [begin, end), which ends in '}', is the ordered form of kBinding's message of at
// most kMaskedMaxBytes and every value one the masked path takes; then `out` holds the
// message's values. False for anything else (and always on a processor without the
// instructions), with `out` untouched.
template <const auto& kBinding, class R>
bool readOrderedMasked(const Byte* begin, const Byte* end, R& out) {
  using Shape = MaskedShape<kBinding>;
  if constexpr (!Shape::kApplies) {
    return false;
  } else {
    const auto n = static_cast<size_t>(end - begin);
    // The first joint first: a message in another order mostly fails there, before any of
    // the work on the whole message.
    if (!kMaskedPathUsable || n < Shape::kMinBytes || n > kMaskedMaxBytes ||
        !sameJoint<kJoint<kBinding, 0>>(begin))
      return false;
    return readMaskedMembers<kBinding>(begin, n, out, std::make_index_sequence<Shape::kCount>());
  }
}

#else

inline constexpr bool kMaskedPathUsable = false;

template <const auto& kBinding, class R>
bool readOrderedMasked(const Byte*, const Byte*, R&) {
  return false;
}

#endif

}  // namespace mdp::json::detail
