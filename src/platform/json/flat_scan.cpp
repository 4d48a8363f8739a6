// The one-pass check and split of the common flat message (see reader_internal.h).

#include <cstring>
#include <string_view>

#include "platform/json/match_internal.h"
#include "platform/json/reader_internal.h"

namespace mdp::json::detail {
namespace {

// Scans [p_, end_) where the last byte is the '}' that should close the object. That byte
// stops every run of digits or whitespace, so those loops need no end check; only the
// string scan, the eight-byte number steps and the literals test how much is left.
class FlatScanner {
 public:
  FlatScanner(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

  // At '{', which is not the last byte. True when the object is flat and its closing brace
  // is the last byte; then `members` holds the `count` members a field takes.
  bool run(const RecordSchema& schema, FlatMember* members, size_t& count) {
    count = 0;
    ++p_;
    skipSpace();
    if (*p_ == '}')
      return ++p_ == end_;
    const size_t fieldCount = schema.fields.size();
    size_t hint = 0;
    for (;;) {
      if (*p_ != '"')
        return false;
      const Field* f = nullptr;
      // Members mostly come in the declared order, written as JSON writes them without
      // blanks: then the next field's '"' name '":' is here, its first eight bytes in one
      // compare. A declared name holds nothing a JSON string would escape, so equal bytes
      // are an equal name.
      if (fieldCount != 0 && end_ - p_ >= 8) {
        const Field& next = schema.fields[hint];
        uint64_t x = 0;
        std::memcpy(&x, p_, 8);
        if ((x & next.headMask) == next.head) {
          const size_t size = next.name.size();
          const size_t written = size + 3;
          if (written <= 8 ||
              (static_cast<size_t>(end_ - p_) >= written && p_[size + 1] == '"' &&
               p_[size + 2] == ':' &&
               (size <= 7 || sameName({next.name.data() + 7, size - 7},
                                      {reinterpret_cast<const char*>(p_ + 8), size - 7})))) {
            f = &next;
            hint = hint + 1 < fieldCount ? hint + 1 : 0;
            p_ += written;
          }
        }
      }
      if (f == nullptr) {
        const Byte* name = p_ + 1;
        if (!string())
          return false;
        f = findField(schema,
                      {reinterpret_cast<const char*>(name), static_cast<size_t>(p_ - 1 - name)},
                      hint);
        if (*p_ != ':') {
          skipSpace();
          if (*p_ != ':')
            return false;
        }
        ++p_;
      }
      skipSpace();
      if (f != nullptr && count == kMaxFlatMembers)
        return false;
      FlatMember scratch;  // for a member no field takes
      FlatMember& m = f != nullptr ? members[count++] : scratch;
      m.field = f;
      m.value = p_;
      m.ready = FlatMember::Ready::kGeneral;
      const Byte c = *p_;
      if (c == '"') {
        if (!string())
          return false;
        if (f != nullptr && f->kind == FieldKind::kText) {
          m.ready = FlatMember::Ready::kText;
          m.textSize = static_cast<size_t>(p_ - m.value - 2);
        }
      } else if (c == '-' || isDigit(c)) {
        Decimal number;
        if (!this->number(number))
          return false;
        if (f != nullptr) {
          if (f->kind == FieldKind::kDouble) {
            if (exactDouble(number, m.real))
              m.ready = FlatMember::Ready::kDouble;
          } else if (f->kind == FieldKind::kInt64) {
            if (smallInteger(number, m.integer))
              m.ready = FlatMember::Ready::kInt64;
          }
        }
      } else if (!literal(c)) {
        return false;
      }
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      skipSpace();
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (*p_ != '}')
        return false;
      return ++p_ == end_;
    }
  }

 private:
  void skipSpace() {
    while (isSpace(*p_)) ++p_;
  }

  // At the opening quote; plain ASCII only.
  bool string() {
    p_ = skipStringAscii(p_ + 1, end_);
    if (p_ == end_ || *p_ != '"')
      return false;
    ++p_;  // not the end: the last byte is '}'
    return true;
  }

  // One or more digits, added to `d` (the mantissa is meaningless past 19 digits). Eight
  // bytes at a time while eight remain, then one at a time.
  bool digits(Decimal& d, bool fraction) {
    const Byte* start = p_;
    uint64_t mantissa = d.mantissa;
    for (;;) {
      if (end_ - p_ < 8) {
        for (; isDigit(*p_); ++p_) mantissa = mantissa * 10 + static_cast<uint64_t>(*p_ - '0');
        break;
      }
      uint64_t x = 0;
      std::memcpy(&x, p_, 8);
      const int n = leadingDigits(x);
      if (n == 0)
        break;
      mantissa = mantissa * kPow10Integer[n] + digitsValue(x, n);
      p_ += n;
      if (n != 8)
        break;
    }
    const auto n = p_ - start;
    if (n == 0)
      return false;
    d.mantissa = mantissa;
    d.digits += n > 20 ? 20 : static_cast<int>(n);  // past 19 only "too many" matters
    if (fraction)
      d.scale -= n;
    return true;
  }

  // At a number's first byte ('-' or a digit).
  bool number(Decimal& d) {
    const Byte c = *p_;
    d = Decimal{0, 0, 0, c == '-', true};
    if (c == '-')
      ++p_;
    if (end_ - p_ >= 16 && shortNumber(d))
      return true;
    if (*p_ == '0') {
      ++p_;
      d.digits = 1;
    } else if (!digits(d, false)) {
      return false;
    }
    if (*p_ == '.') {
      ++p_;
      d.integer = false;
      if (!digits(d, true))
        return false;
    }
    if ((*p_ | 0x20) == 'e') {
      ++p_;
      d.integer = false;
      bool negative = false;
      if (*p_ == '+' || *p_ == '-')
        negative = *p_++ == '-';
      if (!isDigit(*p_))
        return false;
      int64_t e = 0;
      do {
        if (e < 1'000'000)
          e = e * 10 + (*p_ - '0');
      } while (isDigit(*++p_));
      d.scale += negative ? -e : e;
    }
    return true;
  }

  // At the first digit, with sixteen bytes left: the common short number, without an
  // exponent, either an integer of up to fifteen digits or up to seven integer digits and a
  // fraction, eight digits in all. Read in two loads and converted at once (a fraction's
  // point is taken out between the loads). False, with nothing consumed, for any other
  // number, valid or not.
  bool shortNumber(Decimal& d) {
    uint64_t x = 0;
    std::memcpy(&x, p_, 8);
    const int n1 = leadingDigits(x);
    if (n1 == 0 || (n1 > 1 && *p_ == '0'))
      return false;
    if (n1 == 8)
      return longInteger(d, x);
    const Byte after = p_[n1];
    if (after != '.') {
      if ((after | 0x20) == 'e')
        return false;
      d.mantissa = digitsValue(x, n1);
      d.digits = n1;
      p_ += n1;
      return true;
    }
    uint64_t y = 0;
    std::memcpy(&y, p_ + n1 + 1, 8);
    const int n2 = leadingDigits(y);
    if (n2 == 0 || n1 + n2 > 8 || (p_[n1 + 1 + n2] | 0x20) == 'e')
      return false;
    const uint64_t joined = (x & ((uint64_t{1} << (8 * n1)) - 1)) | (y << (8 * n1));
    d.mantissa = digitsValue(joined, n1 + n2);
    d.digits = n1 + n2;
    d.scale = -n2;
    d.integer = false;
    p_ += n1 + 1 + n2;
    return true;
  }

  // shortNumber() past eight integer digits `x`: an integer of up to fifteen digits.
  bool longInteger(Decimal& d, uint64_t x) {
    uint64_t y = 0;
    std::memcpy(&y, p_ + 8, 8);
    const int n2 = leadingDigits(y);
    const Byte after = p_[8 + n2];
    if (n2 == 8 || after == '.' || (after | 0x20) == 'e')
      return false;
    d.mantissa = digitsValue(x, 8) * kPow10Integer[n2] + (n2 != 0 ? digitsValue(y, n2) : 0);
    d.digits = 8 + n2;
    p_ += 8 + n2;
    return true;
  }

  // At a value's first byte `c`, which is neither a quote nor a number's: true, false or
  // null.
  bool literal(Byte c) {
    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
    if (word.empty() || static_cast<size_t>(end_ - p_) < word.size())
      return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  const Byte* p_;
  const Byte* end_;
};
}  // namespace

bool scanFlat(std::string_view input, const RecordSchema& schema, FlatMember* members,
              size_t& count, const Byte*& valueBegin, const Byte*& valueEnd) {
  const auto* begin = reinterpret_cast<const Byte*>(input.data());
  const auto* end = begin + input.size();
  while (begin != end && isSpace(*begin)) ++begin;
  while (end != begin && isSpace(end[-1])) --end;
  if (end - begin < 2 || *begin != '{' || end[-1] != '}')
    return false;
  valueBegin = begin;
  valueEnd = end;
  return FlatScanner(begin, end).run(schema, members, count);
}

}  // namespace mdp::json::detail
