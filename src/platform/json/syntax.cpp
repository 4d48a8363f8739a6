// The full syntax check of one JSON value and the texts of its errors.

#include <array>
#include <cstdint>
#include <string>

#include "platform/json/reader_internal.h"

namespace mdp::json {
namespace {

using detail::Byte;
using detail::isDigit;
using detail::isHex;
using detail::isSpace;
using detail::kStringPlain;

// ---------------------------------------------------------------------------------------
// Syntax check.

struct Fault {
  // kEmpty means that nothing but whitespace was found, kTruncated that the input ended inside a
  // value, and kChar that byte `c` broke the grammar at `place`. Only kChar gives `c` and `place`
  // a meaning.
  enum class Kind { kNone, kEmpty, kTruncated, kChar };
  Kind kind = Kind::kNone;
  Byte c = 0;
  // A view, not a copy: the places used here are string literals, so a Fault can be returned and
  // kept freely.
  std::string_view place;
};

constexpr Fault kTruncated{Fault::Kind::kTruncated, 0, {}};

constexpr Fault charFault(Byte c, std::string_view place) {
  return Fault{Fault::Kind::kChar, c, place};
}

// The offending byte in single quotes: printable ASCII as it is, a single quote as '\'',
// controls as \a \b \f \n \r \t \v or \xNN, and a byte of 0x80 or more as the character
// with that number (U+0080 to U+00FF), escaped as \u00NN when it is not printable.
std::string quoteChar(Byte c) {
  if (c == '\'')
    return R"('\'')";
  if (c == '"')
    return "'\"'";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\a':
      s += "\\a";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\v':
      s += "\\v";
      break;
    case '\\':
      s += "\\\\";
      break;
    default:
      // Two lowercase hex digits, high half first: 0x1B becomes \x1b and DEL becomes \x7f.
      if (c < 0x20 || c == 0x7F) {
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c <= 0xA0 || c == 0xAD) {
        s += "\\u00";
        s += kHex[c >> 4];
        s += kHex[c & 0xF];
      } else {
        // The two-byte UTF-8 form of U+00A1 to U+00FF: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
        // = 0xA9, so the message shows the character and stays valid UTF-8.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  s += '\'';
  return s;
}

// Must be called with a real fault, since kNone would fall into the default branch. Only stream
// mode words an empty input differently from a cut-off one; in message mode both are an unexpected
// end.
Error faultError(const Fault& f, ReadMode mode) {
  switch (f.kind) {
    case Fault::Kind::kEmpty:
      return Error(mode == ReadMode::kStream ? "EOF" : "unexpected end of JSON input");
    case Fault::Kind::kTruncated:
      return Error(mode == ReadMode::kStream ? "unexpected EOF" : "unexpected end of JSON input");
    default:
      return Error("invalid character " + quoteChar(f.c) + " " + std::string(f.place));
  }
}

struct LiteralPlaces {
  // The first byte of `text` selects the literal, so `expecting` starts at the second: a mismatch
  // at index i uses entry i - 1. "false" needs all four entries, the shorter literals leave the
  // last one empty.
  std::string_view text;
  std::array<std::string_view, 4> expecting;  // place of a wrong byte at index 1, 2, ...
};

constexpr LiteralPlaces kTrue{"true",
                              {"in literal true (expecting 'r')", "in literal true (expecting 'u')",
                               "in literal true (expecting 'e')", ""}};
constexpr LiteralPlaces kFalse{
    "false",
    {"in literal false (expecting 'a')", "in literal false (expecting 'l')",
     "in literal false (expecting 's')", "in literal false (expecting 'e')"}};
constexpr LiteralPlaces kNull{"null",
                              {"in literal null (expecting 'u')", "in literal null (expecting 'l')",
                               "in literal null (expecting 'l')", ""}};

// One pass over the bytes with an explicit stack of open containers, one bit per level
// (set: object). No allocation, no recursion.
class Checker {
 public:
  Checker(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

  // On success `valueBegin`/`valueEnd` delimit the value (without surrounding whitespace).
  Fault run(ReadMode mode, const Byte*& valueBegin, const Byte*& valueEnd) {
    skipSpace();
    if (p_ == end_)
      return Fault{Fault::Kind::kEmpty, 0, {}};
    // Set before the check, so it may be changed even when the run fails; `valueEnd` is written
    // only on success.
    valueBegin = p_;
    if (Fault f = value(); f.kind != Fault::Kind::kNone)
      return f;
    valueEnd = p_;
    // In stream mode the bytes behind the value are neither read nor judged, so another value may
    // follow there. A message may have only whitespace left.
    if (mode == ReadMode::kMessage) {
      skipSpace();
      if (p_ != end_)
        return charFault(*p_, "after top-level value");
    }
    return {};
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  // `level` counts from 0 for the outermost container: level 70 is bit 6 of word 1.
  bool isObject(size_t level) const { return (bits_[level >> 6] >> (level & 63)) & 1U; }

  // Opens a container at its bracket. The depth test comes first, which keeps the word index
  // inside `bits_`; exactly kMaxDepth containers may be open at once.
  Fault push(Byte c) {
    if (depth_ == kMaxDepth)
      return charFault(c, "exceeded max depth");
    const uint64_t mask = uint64_t{1} << (depth_ & 63);
    if (c == '{') {
      bits_[depth_ >> 6] |= mask;
    } else {
      // Closing a container only lowers `depth_` and leaves its bit behind, so an array has to
      // clear it: in [{},[1]] the second inner container reuses the level where the object set its
      // bit.
      bits_[depth_ >> 6] &= ~mask;
    }
    ++depth_;
    ++p_;
    return {};
  }

  // At a key's opening quote (or what stands there): the key, the colon, and the space
  // before the member's value.
  Fault key() {
    if (*p_ != '"')
      return charFault(*p_, "looking for beginning of object key string");
    if (Fault f = string(); f.kind != Fault::Kind::kNone)
      return f;
    skipSpace();
    if (p_ == end_)
      return kTruncated;
    if (*p_ != ':')
      return charFault(*p_, "after object key");
    ++p_;
    return {};
  }

  // The whole value at p_, containers included.
  Fault value() {
    // Each round reads one scalar, one empty container or one opening bracket. A finished value
    // goes on to the closing loop below; a container with content starts the next round for its
    // first value.
    for (;;) {
      // Expecting the start of a value.
      skipSpace();
      if (p_ == end_)
        return kTruncated;
      const Byte c = *p_;
      Fault f;
      bool opened = false;
      switch (c) {
        case '{':
        case '[':
          f = push(c);
          if (f.kind != Fault::Kind::kNone)
            return f;
          skipSpace();
          if (p_ == end_)
            return kTruncated;
          // An empty container is a finished value already, so `opened` stays false. Accepting the
          // closing bracket only here, right after the opening one, is what makes [1,] fail.
          if (*p_ == (c == '{' ? '}' : ']')) {
            ++p_;
            --depth_;
          } else if (c == '{') {
            // Reads the first member's key and colon here, so that the next round starts at the
            // member's value. A fault from it is caught by the common test below the switch.
            f = key();
            opened = true;
          } else {
            opened = true;
          }
          break;
        case '"':
          f = string();
          break;
        case 't':
          f = literal(kTrue);
          break;
        case 'f':
          f = literal(kFalse);
          break;
        case 'n':
          f = literal(kNull);
          break;
        default:
          if (c == '-' || isDigit(c)) {
            f = number();
          } else {
            return charFault(c, "looking for beginning of value");
          }
      }
      if (f.kind != Fault::Kind::kNone)
        return f;
      if (opened)
        continue;

      // A value has ended: close containers until one expects another member or element.
      for (;;) {
        // Tested before whitespace is skipped, so p_ stays right behind the last byte of the
        // outermost value and `valueEnd` takes in no trailing space.
        if (depth_ == 0)
          return {};
        skipSpace();
        if (p_ == end_)
          return kTruncated;
        const bool object = isObject(depth_ - 1);
        const Byte d = *p_;
        if (d == ',') {
          ++p_;
          // After a comma an object needs another key, so {"a":1,} fails in key() at the '}'. In
          // an array the next round looks for a value, so [1,] fails there at the ']'.
          if (object) {
            skipSpace();
            if (p_ == end_)
              return kTruncated;
            if (Fault g = key(); g.kind != Fault::Kind::kNone)
              return g;
          }
          break;
        }
        if (d == (object ? '}' : ']')) {
          ++p_;
          --depth_;
          // The closed container is itself a finished value of its parent, so the loop looks again
          // one level up: the end of [[1]] closes two levels in two turns.
          continue;
        }
        return charFault(d, object ? "after object key:value pair" : "after array element");
      }
    }
  }

  // At the opening quote.
  Fault string() {
    ++p_;
    for (;;) {
      while (p_ != end_ && kStringPlain[*p_]) ++p_;
      if (p_ == end_)
        return kTruncated;
      const Byte c = *p_++;
      if (c == '"')
        return {};
      // The scan stops at a quote, a backslash or a control, so what is left here is a raw control
      // byte such as an unescaped newline.
      if (c != '\\')
        return charFault(c, "in string literal");
      if (p_ == end_)
        return kTruncated;
      const Byte e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_)
              return kTruncated;
            if (!isHex(*p_))
              return charFault(*p_, "in \\u hexadecimal character escape");
          }
          break;
        default:
          return charFault(e, "in string escape code");
      }
    }
  }

  Fault digits() {
    while (p_ != end_ && isDigit(*p_)) ++p_;
    return {};
  }

  // Starts at '-' or a digit, as value() has checked. The number ends at the first byte that
  // cannot continue it, and the end of the input also ends it once every begun part has a digit.
  Fault number() {
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_)
        return kTruncated;
      if (!isDigit(*p_))
        return charFault(*p_, "in numeric literal");
    }
    // A leading 0 stands alone: for 01 the number ends after the 0, and a message then fails at
    // '1' with "after top-level value".
    if (*p_++ != '0')
      digits();
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_)
        return kTruncated;
      if (!isDigit(*p_))
        return charFault(*p_, "after decimal point in numeric literal");
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
        ++p_;
      if (p_ == end_)
        return kTruncated;
      if (!isDigit(*p_))
        return charFault(*p_, "in exponent of numeric literal");
      digits();
    }
    return {};
  }

  // value() has matched the first byte. For "trux" the loop stops at i = 3 and reports entry 2,
  // "expecting 'e'"; "tru" is truncated.
  Fault literal(const LiteralPlaces& lit) {
    ++p_;
    for (size_t i = 1; i < lit.text.size(); ++i, ++p_) {
      if (p_ == end_)
        return kTruncated;
      if (*p_ != static_cast<Byte>(lit.text[i]))
        return charFault(*p_, lit.expecting[i - 1]);
    }
    return {};
  }

  const Byte* p_;
  const Byte* end_;
  // The number of open containers; the innermost one is at level depth_ - 1.
  size_t depth_ = 0;
  std::array<uint64_t, kMaxDepth / 64 + 1> bits_;  // written before read, level by level
};

}  // namespace

namespace detail {

// The pointers set on success point into `input`, so they are usable only as long as its bytes
// are.
Status checkValue(std::string_view input, ReadMode mode, const Byte*& valueBegin,
                  const Byte*& valueEnd) {
  const auto* begin = reinterpret_cast<const Byte*>(input.data());
  Checker checker(begin, begin + input.size());
  const Fault f = checker.run(mode, valueBegin, valueEnd);
  if (f.kind != Fault::Kind::kNone)
    return faultError(f, mode);
  return {};
}

}  // namespace detail

Result<size_t> checkSyntax(std::string_view input, ReadMode mode) {
  const detail::Byte* valueBegin = nullptr;
  const detail::Byte* valueEnd = nullptr;
  Status s = detail::checkValue(input, mode, valueBegin, valueEnd);
  if (!s)
    return s.error();
  if (mode == ReadMode::kMessage)
    return input.size();
  // Counted from the start of `input`, leading whitespace included: for "  42 x" the result is 4,
  // where a stream reader can go on.
  return static_cast<size_t>(valueEnd - reinterpret_cast<const detail::Byte*>(input.data()));
}

}  // namespace mdp::json
