#pragma once
// The ordered fast path of ordered_reader.h, specialised at compile time for one binding.
// Its templates are instantiated wherever a message is read with it, so this header is
// included through ordered_reader.h; nothing else outside this folder should use it.
//
// The ordered form of a binding's message is the object that JSON writes without blanks
// with every declared member once, in the declared order. Between two values (and before
// the first and after the last) it holds fixed bytes, the joints: for the tick binding
// '{"type":"', then '","symbol":"', ..., '","lp":"' and finally '"}'. A text value's quotes
// belong to the joints around it. Each joint is a compile-time byte string compared in
// fixed-size word compares; each value is read by its field's kind.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/binding.h"
#include "platform/json/scan_internal.h"

namespace mdp::json::detail {

// ---------------------------------------------------------------------------------------
// The joints.

// Joint j of `fields` (0 to fields.size()) as bytes into `out` when it is not null; its
// size either way.
constexpr size_t writeJoint(std::span<const Field> fields, size_t j, char* out) {
  size_t n = 0;
  const auto put = [&](char c) {
    if (out != nullptr)
      out[n] = c;
    ++n;
  };
  if (j == 0)
    put('{');
  if (j > 0 && fields[j - 1].kind == FieldKind::kText)
    put('"');  // the previous text's closing quote
  if (j == fields.size()) {
    put('}');
    return n;
  }
  if (j > 0)
    put(',');
  put('"');
  for (char c : fields[j].name) put(c);
  put('"');
  put(':');
  if (fields[j].kind == FieldKind::kText)
    put('"');  // this text's opening quote
  return n;
}

template <const auto& kBinding, size_t J>
inline constexpr size_t kJointSize = writeJoint(kBinding.schema().fields, J, nullptr);

template <const auto& kBinding, size_t J>
inline constexpr auto kJoint = [] {
  std::array<char, kJointSize<kBinding, J>> bytes{};
  writeJoint(kBinding.schema().fields, J, bytes.data());
  return bytes;
}();

// The `n` (1 to 8) bytes of `bytes` from `at` as a load of them gives them, the first
// lowest.
template <size_t L>
constexpr uint64_t jointWord(const std::array<char, L>& bytes, size_t at, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<Byte>(bytes[at + i])} << (8 * i);
  return w;
}

template <class T>
inline T loadBytes(const Byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the kBytes.size() bytes at p are kBytes; the caller has checked that they lie
// in the input. Whole words, the last one overlapping the one before it, all differences
// gathered into one test.
template <const auto& kBytes>
inline bool sameJoint(const Byte* p) {
  constexpr size_t kSize = kBytes.size();
  static_assert(kSize >= 1);
  if constexpr (kSize >= 8) {
    constexpr size_t kWords = (kSize + 7) / 8;
    uint64_t diff = 0;
    [&]<size_t... W>(std::index_sequence<W...>) {
      // Word W starts at 8 W, except the last, which ends at the last byte.
      ((diff |= loadBytes<uint64_t>(p + (W + 1 < kWords ? 8 * W : kSize - 8)) ^
                jointWord(kBytes, W + 1 < kWords ? 8 * W : kSize - 8, 8)),
       ...);
    }
    (std::make_index_sequence<kWords>());
    return diff == 0;
  } else if constexpr (kSize >= 4) {
    constexpr uint32_t kHead = static_cast<uint32_t>(jointWord(kBytes, 0, 4));
    constexpr uint32_t kTail = static_cast<uint32_t>(jointWord(kBytes, kSize - 4, 4));
    return ((loadBytes<uint32_t>(p) ^ kHead) | (loadBytes<uint32_t>(p + kSize - 4) ^ kTail)) == 0;
  } else if constexpr (kSize >= 2) {
    constexpr auto kHead = static_cast<uint16_t>(jointWord(kBytes, 0, 2));
    constexpr auto kTail = static_cast<uint16_t>(jointWord(kBytes, kSize - 2, 2));
    return ((loadBytes<uint16_t>(p) ^ kHead) | (loadBytes<uint16_t>(p + kSize - 2) ^ kTail)) == 0;
  } else {
    return *p == static_cast<Byte>(kBytes[0]);
  }
}

// ---------------------------------------------------------------------------------------
// The values. The input's last byte is the object's closing brace, which stops every run of
// digits, and the joint before a value ends in ':' or '"', so a value starts before that
// brace: a byte-at-a-time reader needs no end check.

// One value as the ordered path keeps it until the whole message has been checked.
struct OrderedValue {
  const Byte* text;  // a text: its bytes, without the quotes
  size_t size;
  double real;
  int64_t integer;
};

// Where a message is being read, and (with SSE2) what the text reads saw besides: the
// bytes of the sixteen-byte windows they tested that are not plain ASCII. In the ordered
// form no byte of the message is one (joints, texts and numbers alike), so that any such
// byte anywhere in a window rules the form out; testing them all once at the end keeps
// them off the path from one member to the next.
struct OrderedScan {
  const Byte* p;
  const Byte* begin;
  const Byte* end;
#if defined(__SSE2__)
  __m128i others = _mm_setzero_si128();
#endif
};

// The numbers: in strict JSON grammar without an exponent, an optional '-', 0 or a digit
// other than 0 followed by digits, and an optional '.' with at least one digit, of at most
// kMaxDigits digits in all (at most 19, so that the mantissa is exact). With kFraction
// false an integer only. A byte after it that could continue a number (a digit after a
// leading 0, an 'e') is left for the joint after it, which never starts with one.

#if defined(__SSE2__)
inline __m128i load16(const Byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline unsigned byteMask(__m128i flagged) {
  return static_cast<unsigned>(_mm_movemask_epi8(flagged));
}

// A number as shortNumber() found it: its digits without the point, and how many of them
// follow the point.
struct ShortNumber {
  uint64_t mantissa;
  int fraction;
};

// kLowBytes[8 + i]: the bytes of a word before byte i as a mask, for i from -8 to 15
// (none up to 0, all from 8 on).
inline constexpr auto kLowBytes = [] {
  std::array<uint64_t, 24> t{};
  for (int i = 1; i < 8; ++i) t[static_cast<size_t>(8 + i)] = (uint64_t{1} << (8 * i)) - 1;
  for (size_t i = 16; i < t.size(); ++i) t[i] = ~uint64_t{0};
  return t;
}();

// The word of the digits from `at` with the point taken out: the bytes before byte
// `point` (counted from `at`, and only those before it matter when there is none) from
// `at`, the ones after it from one byte further on.
[[gnu::always_inline]] inline uint64_t digitsWord(const Byte* at, int point) {
  const uint64_t low = kLowBytes[static_cast<size_t>(8 + point)];
  return (loadBytes<uint64_t>(at) & low) | (loadBytes<uint64_t>(at + 1) & ~low);
}

// At a number's first byte with eighteen bytes readable, where the ordered form has the
// number end at kTerminator (the first byte of the joint after it): a non-negative number
// of at most fifteen bytes, the point included. Its end is that byte's first place, found
// in one sixteen-byte compare, so that the next member's position waits on little. Every
// byte before it is tested at once: digits and (kFraction) at most one point, with digits
// on both sides, and no leading 0 before another digit. The digits, the point taken out,
// are converted eight to a word. Fifteen digits stay below 2^53 and take a power of ten of
// at most 10^14: always the exact case. True when it took the number: `next` is the
// position after it. False, with nothing decided, for anything else (a minus, an exponent,
// no kTerminator among the sixteen bytes, a malformed number): longNumber() decides those.
template <bool kFraction, char kTerminator>
[[gnu::always_inline]] inline bool shortNumber(const Byte* p, ShortNumber& number,
                                               const Byte*& next) {
  const __m128i x = load16(p);
  const unsigned terminators = byteMask(_mm_cmpeq_epi8(x, _mm_set1_epi8(kTerminator)));
  const int size = std::countr_zero(terminators | 0x10000);
  const __m128i values = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const unsigned digits = byteMask(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values));
  const unsigned before = (1u << size) - 1;  // the number's bytes; all sixteen when no end
  const unsigned others = ~digits & before;
  // The point's place, or `size` when there is none.
  int point = size;
  if constexpr (kFraction) {
    const unsigned points = byteMask(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')));
    if (others != (points & before) || (others & (others - 1)) != 0)
      return false;
    point = std::countr_zero(others | (1u << size));
  } else {
    if (others != 0)
      return false;
  }
  // No end in the window, no integer digit, no fraction digit after a point, a leading 0.
  if (terminators == 0 || point == 0 || point == size - 1 || (point > 1 && *p == '0'))
    return false;
  const int n = size - (point != size);  // digits
  const uint64_t w0 = kFraction ? digitsWord(p, point) : loadBytes<uint64_t>(p);
  if (n <= 8) {
    number.mantissa = digitsValue(w0, n);
  } else {
    const uint64_t w1 = kFraction ? digitsWord(p + 8, point - 8) : loadBytes<uint64_t>(p + 8);
    number.mantissa = digitsValue(w0, 8) * kPow10Integer[n - 8] + digitsValue(w1, n - 8);
  }
  number.fraction = size - point - (point != size);
  next = p + size;
  return true;
}

// At a text's first byte, past its opening quote, where `last` + 16 bytes are readable and
// the text's bytes from p are tested (p - last of them skipped): the closing quote, or
// `last` + 16 when no quote is there. The window's bytes that are not plain ASCII go to
// `scan.others`.
[[gnu::always_inline]] inline const Byte* shortText(const Byte* p, const Byte* last,
                                                    OrderedScan& scan) {
  const __m128i x = load16(last);
  const unsigned quotes = byteMask(_mm_cmpeq_epi8(x, _mm_set1_epi8('"'))) >> (p - last);
  scan.others = _mm_or_si128(scan.others, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                                       _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))));
  return quotes != 0 ? p + std::countr_zero(quotes) : last + 16;
}
#endif

// Any number, one byte at a time: those shortNumber() leaves, and all of them without SSE2.
// Out of line, so that the common short numbers are read inline.
template <bool kFraction, int kMaxDigits>
[[gnu::noinline]] const Byte* longNumber(const Byte* p, Decimal& d) {
  static_assert(kMaxDigits >= 15 && kMaxDigits <= 19);
  d.negative = *p == '-';
  d.integer = true;
  d.scale = 0;
  if (d.negative)
    ++p;
  uint64_t mantissa = 0;
  const Byte* start = p;
  if (*p == '0') {
    ++p;
  } else {
    for (; isDigit(*p) && p - start < kMaxDigits; ++p) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
  }
  if (p == start || isDigit(*p))
    return nullptr;
  int digits = static_cast<int>(p - start);
  if constexpr (kFraction) {
    if (*p == '.') {
      const Byte* fraction = ++p;
      for (; isDigit(*p) && digits < kMaxDigits; ++p, ++digits) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      }
      if (p == fraction || isDigit(*p))
        return nullptr;
      d.scale = -(p - fraction);
      d.integer = false;
    }
  }
  d.mantissa = mantissa;
  d.digits = digits;
  return p;
}

// At a text's first byte, past its opening quote: the closing quote, which the joint after
// checks, or some other byte when the text is not plain ASCII up to a quote (or, with SSE2,
// a quote after which scan.others shows such a byte). Near the input's end the sixteen
// bytes that end it are tested.
template <bool kRoomy>
[[gnu::always_inline]] inline const Byte* orderedText(const Byte* p, OrderedScan& scan) {
#if defined(__SSE2__)
  if (kRoomy || scan.end - p >= 16) {
    const Byte* q = shortText(p, p, scan);
    if (q != p + 16)
      return q;
    p = q;
  } else if (scan.end - scan.begin >= 16) {
    return shortText(p, scan.end - 16, scan);
  }
#endif
  return skipStringAscii(p, scan.end);
}

// The bytes a value of kind kKind is read in at once when they are there.
template <FieldKind kKind>
inline constexpr ptrdiff_t kValueRoom = kKind == FieldKind::kText ? 16 : 18;

// The value of a field of kind kKind at scan.p into `v`, scan.p moved past it; false when
// the ordered path does not take it. kTerminator is the byte the ordered form has after it;
// kRoomy tells that kValueRoom bytes are known to be there.
template <FieldKind kKind, char kTerminator, bool kRoomy>
[[gnu::always_inline]] inline bool orderedValue(OrderedScan& scan, OrderedValue& v) {
  const Byte* p = scan.p;
  if constexpr (kKind == FieldKind::kText) {
    scan.p = orderedText<kRoomy>(p, scan);
    v.text = p;
    v.size = static_cast<size_t>(scan.p - p);
    return true;
  } else if constexpr (kKind == FieldKind::kDouble || kKind == FieldKind::kInt64) {
    constexpr bool kReal = kKind == FieldKind::kDouble;
#if defined(__SSE2__)
    if (kRoomy || scan.end - p >= kValueRoom<kKind>) {
      ShortNumber number;
      const Byte* next = nullptr;
      if (shortNumber<kReal, kTerminator>(p, number, next)) {
        // Below 2^53: the signed conversion is exact and the cheaper one.
        const auto integer = static_cast<int64_t>(number.mantissa);
        if constexpr (kReal) {
          // As exactDouble() converts: the digits exactly, then one correctly rounded
          // division; a division by one is exact.
          v.real =
              static_cast<double>(integer) / kPow10Double[static_cast<size_t>(number.fraction)];
        } else {
          v.integer = integer;
        }
        scan.p = next;
        return true;
      }
    }
#endif
    Decimal d;
    const Byte *q = longNumber < kReal, kReal ? 19 : 18 > (p, d);
    scan.p = q;
    if constexpr (kReal) {
      return q != nullptr && exactDouble(d, v.real);
    } else {
      return q != nullptr && smallInteger(d, v.integer);
    }
  } else {
    return false;  // a nested record: not on this path
  }
}

// ---------------------------------------------------------------------------------------
// The whole message.

template <const auto& kBinding>
inline constexpr std::span<const Field> kOrderedFields = kBinding.schema().fields;

// Whether the ordered path can take a binding's messages at all: not with nested records.
template <const auto& kBinding>
inline constexpr bool kOrderedApplies = [] {
  for (const Field& f : kOrderedFields<kBinding>) {
    if (f.kind == FieldKind::kRecord)
      return false;
  }
  return true;
}();

// Joint I, then value I. Mostly the joint and the value's window lie well before the end:
// one test for both.
template <const auto& kBinding, size_t I>
[[gnu::always_inline]] inline bool orderedMember(OrderedScan& scan, OrderedValue& v) {
  constexpr const auto& kBytes = kJoint<kBinding, I>;
  constexpr auto kSize = static_cast<ptrdiff_t>(kBytes.size());
  constexpr FieldKind kKind = kOrderedFields<kBinding>[I].kind;
  constexpr char kTerminator = kJoint<kBinding, I + 1>[0];
  if (scan.end - scan.p >= kSize + kValueRoom<kKind>) {
    if (!sameJoint<kBytes>(scan.p))
      return false;
    scan.p += kSize;
    return orderedValue<kKind, kTerminator, true>(scan, v);
  }
  if (scan.end - scan.p < kSize || !sameJoint<kBytes>(scan.p))
    return false;
  scan.p += kSize;
  return orderedValue<kKind, kTerminator, false>(scan, v);
}

// Sets `s` to the n bytes at p. A record read message after message keeps texts of about
// the same lengths and within its capacity: then s is cut to n (or, when it is shorter,
// grown to n in one call) and up to sixteen bytes are moved in place in two (overlapping)
// word moves, all inline (unlike assign(), which is a call). Its length is set before the
// bytes go in, as a byte stored may alias the string's own fields and would have them
// read again. Longer texts, and ones beyond the capacity, go to assign().
[[gnu::always_inline]] inline void storeText(std::string& s, const Byte* p, size_t n) {
  if (n > 16 || (n > s.size() && n > s.capacity())) {
    s.assign(reinterpret_cast<const char*>(p), n);
    return;
  }
  if (n > s.size())
    s.resize(n);
  else
    s.erase(n);  // cuts s to n bytes
  char* d = s.data();
  if (n >= 8) {
    const auto head = loadBytes<uint64_t>(p);
    const auto tail = loadBytes<uint64_t>(p + n - 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    const auto head = loadBytes<uint32_t>(p);
    const auto tail = loadBytes<uint32_t>(p + n - 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n != 0) {
    d[0] = static_cast<char>(p[0]);
    d[n / 2] = static_cast<char>(p[n / 2]);
    d[n - 1] = static_cast<char>(p[n - 1]);
  }
}

template <const auto& kBinding, size_t I, class R>
[[gnu::always_inline]] inline void orderedStore(R& out, const OrderedValue& v) {
  constexpr const Field& f = kOrderedFields<kBinding>[I];
  void* target = f.locate(&out);
  if constexpr (f.kind == FieldKind::kText) {
    storeText(*static_cast<std::string*>(target), v.text, v.size);
  } else if constexpr (f.kind == FieldKind::kDouble) {
    *static_cast<double*>(target) = v.real;
  } else if constexpr (f.kind == FieldKind::kInt64) {
    *static_cast<int64_t*>(target) = v.integer;
  }
}

template <const auto& kBinding, class R, size_t... I>
bool readOrderedMembers(const Byte* begin, const Byte* end, R& out, std::index_sequence<I...>) {
  OrderedScan scan{begin, begin, end};
  OrderedValue values[sizeof...(I) + 1];  // uninitialised: each reader sets what it keeps
  if (!(orderedMember<kBinding, I>(scan, values[I]) && ...))
    return false;
  constexpr const auto& kLast = kJoint<kBinding, sizeof...(I)>;
  if (static_cast<size_t>(end - scan.p) != kLast.size() || !sameJoint<kLast>(scan.p))
    return false;
#if defined(__SSE2__)
  if (byteMask(scan.others) != 0)
    return false;
#endif
  (orderedStore<kBinding, I>(out, values[I]), ...);
  return true;
}

// The message's bytes without the whitespace after it, when they end in '}': the only
// inputs either ordered path looks at. False for any other input.
inline bool orderedBounds(std::string_view input, const Byte*& begin, const Byte*& end) {
  begin = reinterpret_cast<const Byte*>(input.data());
  end = begin + input.size();
  while (end != begin && isSpace(end[-1])) --end;
  return end != begin && end[-1] == '}';
}

// True when [begin, end), which ends in '}', is the ordered form of kBinding's message and
// every value one this path takes; then `out` holds the message's values, as the general
// reader would have filled them. False for anything else, valid or not, with `out`
// untouched. Member after member: where each one starts waits on where the one before
// ends.
template <const auto& kBinding, class R>
bool readOrderedChain(const Byte* begin, const Byte* end, R& out) {
  if constexpr (!kOrderedApplies<kBinding>) {
    return false;
  } else {
    return readOrderedMembers<kBinding>(
        begin, end, out, std::make_index_sequence<kOrderedFields<kBinding>.size()>());
  }
}

}  // namespace mdp::json::detail
