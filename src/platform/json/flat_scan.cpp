// The one-pass check and split of the common flat message (see reader_internal.h).

#include <string_view>

#include "platform/json/reader_internal.h"

namespace mdp::json::detail {
namespace {

class FlatScanner {
 public:
  FlatScanner(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

  // True when the input is such an object (and, for a message, nothing but whitespace
  // follows it); then `members` holds `count` members in input order.
  bool run(ReadMode mode, FlatMember* members, size_t& count, const Byte*& valueBegin,
           const Byte*& valueEnd) {
    count = 0;
    skipSpace();
    if (p_ == end_ || *p_ != '{')
      return false;
    valueBegin = p_++;
    skipSpace();
    if (p_ == end_)
      return false;
    if (*p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        if (count == kMaxFlatMembers || p_ == end_ || *p_ != '"')
          return false;
        FlatMember& m = members[count++];
        const Byte* name = p_ + 1;
        if (!string())
          return false;
        m.name = reinterpret_cast<const char*>(name);
        m.nameSize = static_cast<size_t>(p_ - 1 - name);
        skipSpace();
        if (p_ == end_ || *p_ != ':')
          return false;
        ++p_;
        skipSpace();
        if (p_ == end_)
          return false;
        m.value = p_;
        if (!scalar(m.number))
          return false;
        m.valueEnd = p_;
        skipSpace();
        if (p_ == end_)
          return false;
        if (*p_ == '}') {
          ++p_;
          break;
        }
        if (*p_ != ',')
          return false;
        ++p_;
        skipSpace();
      }
    }
    valueEnd = p_;
    if (mode == ReadMode::kMessage) {
      skipSpace();
      if (p_ != end_)
        return false;
    }
    return true;
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  // At the opening quote; plain ASCII only.
  bool string() {
    p_ = skipStringAscii(p_ + 1, end_);
    if (p_ == end_ || *p_ != '"')
      return false;
    ++p_;
    return true;
  }

  // One or more digits, added to `d` (the mantissa is meaningless past 19 digits).
  bool digits(Decimal& d, bool fraction) {
    if (p_ == end_ || !isDigit(*p_))
      return false;
    const Byte* start = p_;
    uint64_t mantissa = d.mantissa;
    do {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p_ - '0');
    } while (++p_ != end_ && isDigit(*p_));
    d.mantissa = mantissa;
    const auto n = p_ - start;
    d.digits += n > 20 ? 20 : static_cast<int>(n);  // past 19 only "too many" matters
    if (fraction)
      d.scale -= n;
    return true;
  }

  bool scalar(Decimal& d) {
    const Byte c = *p_;
    if (c == '"')
      return string();
    if (c == '-' || isDigit(c)) {
      d = Decimal{0, 0, 0, false, true};
      if (c == '-') {
        d.negative = true;
        ++p_;
      }
      if (p_ != end_ && *p_ == '0') {
        ++p_;
        d.digits = 1;
      } else if (!digits(d, false)) {
        return false;
      }
      if (p_ != end_ && *p_ == '.') {
        ++p_;
        d.integer = false;
        if (!digits(d, true))
          return false;
      }
      if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        d.integer = false;
        bool negative = false;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
          negative = *p_++ == '-';
        if (p_ == end_ || !isDigit(*p_))
          return false;
        int64_t e = 0;
        do {
          if (e < 1'000'000)
            e = e * 10 + (*p_ - '0');
        } while (++p_ != end_ && isDigit(*p_));
        d.scale += negative ? -e : e;
      }
      return true;
    }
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

bool scanFlat(std::string_view input, ReadMode mode, FlatMember* members, size_t& count,
              const Byte*& valueBegin, const Byte*& valueEnd) {
  const auto* begin = reinterpret_cast<const Byte*>(input.data());
  return FlatScanner(begin, begin + input.size()).run(mode, members, count, valueBegin, valueEnd);
}

}  // namespace mdp::json::detail
