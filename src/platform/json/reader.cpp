#include "platform/json/reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/json/utf8_internal.h"

namespace mdp::json {
namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------
// Byte classes.

constexpr bool isSpace(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(Byte c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(Byte c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes inside a string that need no attention while checking: not '"', '\\' or a control.
constexpr std::array<bool, 256> kStringPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Bytes inside a string that can be copied as they are while decoding: plain ASCII.
constexpr std::array<bool, 256> kStringAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// ---------------------------------------------------------------------------------------
// Syntax check.

struct Fault {
  enum class Kind { kNone, kEmpty, kTruncated, kChar };
  Kind kind = Kind::kNone;
  Byte c = 0;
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
  if (c == '\'') return R"('\'')";
  if (c == '"') return "'\"'";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "'";
  switch (c) {
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    case '\\': s += "\\\\"; break;
    default:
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
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  s += '\'';
  return s;
}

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
    if (p_ == end_) return Fault{Fault::Kind::kEmpty, 0, {}};
    valueBegin = p_;
    if (Fault f = value(); f.kind != Fault::Kind::kNone) return f;
    valueEnd = p_;
    if (mode == ReadMode::kMessage) {
      skipSpace();
      if (p_ != end_) return charFault(*p_, "after top-level value");
    }
    return {};
  }

 private:
  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  bool isObject(size_t level) const { return (bits_[level >> 6] >> (level & 63)) & 1U; }

  Fault push(Byte c) {
    if (depth_ == kMaxDepth) return charFault(c, "exceeded max depth");
    const uint64_t mask = uint64_t{1} << (depth_ & 63);
    if (c == '{') {
      bits_[depth_ >> 6] |= mask;
    } else {
      bits_[depth_ >> 6] &= ~mask;
    }
    ++depth_;
    ++p_;
    return {};
  }

  // At a key's opening quote (or what stands there): the key, the colon, and the space
  // before the member's value.
  Fault key() {
    if (*p_ != '"') return charFault(*p_, "looking for beginning of object key string");
    if (Fault f = string(); f.kind != Fault::Kind::kNone) return f;
    skipSpace();
    if (p_ == end_) return kTruncated;
    if (*p_ != ':') return charFault(*p_, "after object key");
    ++p_;
    return {};
  }

  // The whole value at p_, containers included.
  Fault value() {
    for (;;) {
      // Expecting the start of a value.
      skipSpace();
      if (p_ == end_) return kTruncated;
      const Byte c = *p_;
      Fault f;
      bool opened = false;
      switch (c) {
        case '{':
        case '[':
          f = push(c);
          if (f.kind != Fault::Kind::kNone) return f;
          skipSpace();
          if (p_ == end_) return kTruncated;
          if (*p_ == (c == '{' ? '}' : ']')) {
            ++p_;
            --depth_;
          } else if (c == '{') {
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
      if (f.kind != Fault::Kind::kNone) return f;
      if (opened) continue;

      // A value has ended: close containers until one expects another member or element.
      for (;;) {
        if (depth_ == 0) return {};
        skipSpace();
        if (p_ == end_) return kTruncated;
        const bool object = isObject(depth_ - 1);
        const Byte d = *p_;
        if (d == ',') {
          ++p_;
          if (object) {
            skipSpace();
            if (p_ == end_) return kTruncated;
            if (Fault g = key(); g.kind != Fault::Kind::kNone) return g;
          }
          break;
        }
        if (d == (object ? '}' : ']')) {
          ++p_;
          --depth_;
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
      if (p_ == end_) return kTruncated;
      const Byte c = *p_++;
      if (c == '"') return {};
      if (c != '\\') return charFault(c, "in string literal");
      if (p_ == end_) return kTruncated;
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
            if (p_ == end_) return kTruncated;
            if (!isHex(*p_)) return charFault(*p_, "in \\u hexadecimal character escape");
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

  Fault number() {
    if (*p_ == '-') {
      ++p_;
      if (p_ == end_) return kTruncated;
      if (!isDigit(*p_)) return charFault(*p_, "in numeric literal");
    }
    if (*p_++ != '0') digits();
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return kTruncated;
      if (!isDigit(*p_)) return charFault(*p_, "after decimal point in numeric literal");
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return kTruncated;
      if (!isDigit(*p_)) return charFault(*p_, "in exponent of numeric literal");
      digits();
    }
    return {};
  }

  Fault literal(const LiteralPlaces& lit) {
    ++p_;
    for (size_t i = 1; i < lit.text.size(); ++i, ++p_) {
      if (p_ == end_) return kTruncated;
      if (*p_ != static_cast<Byte>(lit.text[i])) return charFault(*p_, lit.expecting[i - 1]);
    }
    return {};
  }

  const Byte* p_;
  const Byte* end_;
  size_t depth_ = 0;
  std::array<uint64_t, kMaxDepth / 64 + 1> bits_;  // written before read, level by level
};

// ---------------------------------------------------------------------------------------
// Filling a record from text that has passed the check.

// A member path, linked through the C++ stack: built into text only for an error.
struct PathNode {
  const PathNode* parent;
  std::string_view name;
};

void appendPath(std::string& out, const PathNode* node) {
  if (node == nullptr) return;
  if (node->parent != nullptr) {
    appendPath(out, node->parent);
    out += '.';
  }
  out += node->name;
}

std::string_view kindName(Byte c) {
  switch (c) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

std::string_view typeName(const Field& f) {
  switch (f.kind) {
    case FieldKind::kText: return "string";
    case FieldKind::kInt64: return "int64";
    case FieldKind::kDouble: return "float64";
    case FieldKind::kRecord: return f.nested->name;
  }
  return "";
}

constexpr Byte asciiLower(Byte c) { return c >= 'A' && c <= 'Z' ? static_cast<Byte>(c + 32) : c; }

// Whether `key` equals the ASCII `name` under simple case folding. Besides the ASCII
// letters, only U+212A (folds to k) and U+017F (folds to s) fold onto ASCII.
bool foldEquals(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (const char nc : name) {
    if (k == key.size()) return false;
    const Byte n = asciiLower(static_cast<Byte>(nc));
    const Byte c = static_cast<Byte>(key[k]);
    if (c < 0x80) {
      if (asciiLower(c) != n) return false;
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

const Field* findField(const RecordSchema& schema, std::string_view key) {
  for (const Field& f : schema.fields) {
    if (f.name == key) return &f;
  }
  for (const Field& f : schema.fields) {
    if (foldEquals(key, f.name)) return &f;
  }
  return nullptr;
}

char32_t hex4(const Byte* p) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const Byte c = p[i];
    const char32_t d = isDigit(c) ? c - '0' : (asciiLower(c) - 'a' + 10);
    v = (v << 4) | d;
  }
  return v;
}

// The decimal exponent of a number literal's first significant digit, with the written
// exponent clamped so no literal can overflow the count. Only asked for a non-zero value.
int64_t leadingDigitExponent(std::string_view lit) {
  size_t i = lit[0] == '-' ? 1 : 0;
  int64_t intDigits = 0;  // digits before the point from the first non-zero one on
  int64_t leadingFractionZeros = 0;
  bool seen = false;
  for (; i < lit.size() && isDigit(static_cast<Byte>(lit[i])); ++i) {
    if (lit[i] != '0') seen = true;
    if (seen) ++intDigits;
  }
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && isDigit(static_cast<Byte>(lit[i])); ++i) {
      if (!seen && lit[i] == '0') ++leadingFractionZeros;
      if (lit[i] != '0') seen = true;
    }
  }
  int64_t exponent = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool negative = false;
    if (lit[i] == '+' || lit[i] == '-') negative = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (lit[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const int64_t lead = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
  return lead + exponent;
}

class Filler {
 public:
  Filler(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

  Status top(const RecordSchema& schema, void* record) {
    const Byte c = *p_;
    if (c == '{') {
      object(schema, record, nullptr);
    } else if (c != 'n') {
      mismatch_ = Error("json: cannot decode " + std::string(kindName(c)) + " into value of type " +
                        std::string(schema.name));
    }
    if (mismatch_) return std::move(*mismatch_);
    return {};
  }

 private:
  void skipSpace() {
    while (isSpace(*p_)) ++p_;
  }

  // At '{' of an object bound to `schema`.
  void object(const RecordSchema& schema, void* record, const PathNode* path) {
    ++p_;
    skipSpace();
    if (*p_ == '}') {
      ++p_;
      return;
    }
    for (;;) {
      const std::string_view name = key();
      skipSpace();
      ++p_;  // ':'
      skipSpace();
      if (const Field* f = findField(schema, name)) {
        member(*f, record, path);
      } else {
        skipValue();
      }
      skipSpace();
      if (*p_++ == '}') return;
      skipSpace();
    }
  }

  void member(const Field& f, void* record, const PathNode* path) {
    const Byte c = *p_;
    if (c == 'n') {
      p_ += 4;
      return;
    }
    void* target = f.locate(record);
    const PathNode node{path, f.name};
    switch (f.kind) {
      case FieldKind::kText:
        if (c == '"') {
          string(*static_cast<std::string*>(target));
          return;
        }
        break;
      case FieldKind::kInt64:
        if (c == '-' || isDigit(c)) {
          const std::string_view lit = numberLiteral();
          if (!integer(lit, *static_cast<int64_t*>(target))) mismatch("number", lit, node, f);
          return;
        }
        break;
      case FieldKind::kDouble:
        if (c == '-' || isDigit(c)) {
          const std::string_view lit = numberLiteral();
          if (!floating(lit, *static_cast<double*>(target))) mismatch("number", lit, node, f);
          return;
        }
        break;
      case FieldKind::kRecord:
        if (c == '{') {
          object(*f.nested, target, &node);
          return;
        }
        break;
    }
    mismatch(kindName(c), {}, node, f);
    skipValue();
  }

  void mismatch(std::string_view kind, std::string_view literal, const PathNode& node,
                const Field& f) {
    if (mismatch_) return;
    std::string text = "json: cannot decode ";
    text += kind;
    if (!literal.empty()) {
      text += ' ';
      text += literal;
    }
    text += " into \"";
    appendPath(text, &node);
    text += "\" of type ";
    text += typeName(f);
    mismatch_ = Error(std::move(text));
  }

  std::string_view numberLiteral() {
    const Byte* start = p_;
    while (p_ != end_ && (isDigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' ||
                          *p_ == 'E')) {
      ++p_;
    }
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start)};
  }

  static bool integer(std::string_view lit, int64_t& out) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec != std::errc() || end != lit.data() + lit.size()) return false;  // fraction, exponent
    out = v;
    return true;
  }

  static bool floating(std::string_view lit, double& out) {
    double v = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec == std::errc()) {
      out = v;
      return true;
    }
    if (ec != std::errc::result_out_of_range) return false;
    // Out of range either way: too large is a mismatch, too small rounds to zero.
    if (leadingDigitExponent(lit) >= 0) return false;
    out = lit[0] == '-' ? -0.0 : 0.0;
    return true;
  }

  // At a key's opening quote: the decoded key, a view into the input when it holds no
  // escapes and only ASCII, else into scratch storage valid until the next key.
  std::string_view key() {
    const Byte* start = p_ + 1;
    const Byte* q = start;
    while (kStringAscii[*q]) ++q;
    if (*q == '"') {
      p_ = q + 1;
      return {reinterpret_cast<const char*>(start), static_cast<size_t>(q - start)};
    }
    string(key_);
    return key_;
  }

  // At a string's opening quote: its decoded bytes into `out`, reusing out's capacity.
  void string(std::string& out) {
    const Byte* start = p_ + 1;
    const Byte* q = start;
    while (kStringAscii[*q]) ++q;
    out.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(q - start));
    for (;;) {
      const Byte c = *q;
      if (c == '"') {
        p_ = q + 1;
        return;
      }
      if (c == '\\') {
        q = escape(q, out);
      } else if (c < 0x80) {
        const Byte* run = q;
        while (kStringAscii[*q]) ++q;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(q - run));
      } else if (const size_t n = detail::utf8SequenceLength(q, end_); n != 0) {
        out.append(reinterpret_cast<const char*>(q), n);
        q += n;
      } else {
        out += detail::kReplacementUtf8;
        ++q;
      }
    }
  }

  // At a backslash: appends the escaped character, returns the position after the escape.
  static const Byte* escape(const Byte* q, std::string& out) {
    const Byte e = q[1];
    switch (e) {
      case 'b': out += '\b'; return q + 2;
      case 'f': out += '\f'; return q + 2;
      case 'n': out += '\n'; return q + 2;
      case 'r': out += '\r'; return q + 2;
      case 't': out += '\t'; return q + 2;
      case 'u': break;
      default: out += static_cast<char>(e); return q + 2;  // '"', '\\', '/'
    }
    char32_t cp = hex4(q + 2);
    q += 6;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate pairs only with a low surrogate escape right after it.
      if (cp <= 0xDBFF && q[0] == '\\' && q[1] == 'u') {
        const char32_t low = hex4(q + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          detail::appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          return q + 6;
        }
      }
      cp = 0xFFFD;
    }
    detail::appendUtf8(out, cp);
    return q;
  }

  void skipString() {
    ++p_;
    for (;;) {
      const Byte c = *p_++;
      if (c == '"') return;
      if (c == '\\') ++p_;
    }
  }

  void skipValue() {
    const Byte c = *p_;
    if (c == '"') {
      skipString();
      return;
    }
    if (c == '{' || c == '[') {
      size_t depth = 0;
      for (;;) {
        const Byte d = *p_;
        if (d == '"') {
          skipString();
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if ((d == '}' || d == ']') && --depth == 0) {
          return;
        }
      }
    }
    // A number or literal: up to the next delimiter or the end of the value.
    while (p_ != end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && !isSpace(*p_)) ++p_;
  }

  const Byte* p_;
  const Byte* end_;
  std::string key_;
  std::optional<Error> mismatch_;
};

}  // namespace

Result<size_t> checkSyntax(std::string_view input, ReadMode mode) {
  const auto* begin = reinterpret_cast<const Byte*>(input.data());
  const Byte* valueBegin = nullptr;
  const Byte* valueEnd = nullptr;
  Checker checker(begin, begin + input.size());
  const Fault f = checker.run(mode, valueBegin, valueEnd);
  if (f.kind != Fault::Kind::kNone) return faultError(f, mode);
  return mode == ReadMode::kMessage ? input.size() : static_cast<size_t>(valueEnd - begin);
}

Status read(std::string_view input, ReadMode mode, const RecordSchema& schema, void* record) {
  const auto* begin = reinterpret_cast<const Byte*>(input.data());
  const Byte* valueBegin = nullptr;
  const Byte* valueEnd = nullptr;
  Checker checker(begin, begin + input.size());
  const Fault f = checker.run(mode, valueBegin, valueEnd);
  if (f.kind != Fault::Kind::kNone) return faultError(f, mode);
  return Filler(valueBegin, valueEnd).top(schema, record);
}

}  // namespace mdp::json
