/*
 * Turns JSON text into a record laid out by a schema, in one of two ways. read() first offers a
 * message to scanFlat(), whose list of members Filler::flat() stores; otherwise readGeneral() has
 * checkValue() go over the input and Filler::top() then walks the value by recursive descent.
 * Filler runs only on text that has been accepted, so it moves its cursor without testing the
 * grammar again. A value of the wrong type does not stop the filling: the first such error is
 * kept, the other members are still stored, and the error is returned at the end.
 */
#include "platform/json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/json/match_internal.h"
#include "platform/json/reader_internal.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

namespace mdp::json {
namespace {

using detail::Byte;
using detail::Decimal;
using detail::exactDouble;
using detail::findField;
using detail::FlatMember;
using detail::isDigit;
using detail::isSpace;
using detail::kStringAscii;

// ---------------------------------------------------------------------------------------
// Filling a record from text that has passed the check.

// A member path, linked through the C++ stack: built into text only for an error.
struct PathNode {
  // Null for a member of the outermost object. Nodes live in the frames of member(), so a path may
  // be used only while those calls are running.
  const PathNode* parent;
  std::string_view name;
};

void appendPath(std::string& out, const PathNode* node) {
  if (node == nullptr)
    return;
  if (node->parent != nullptr) {
    // Parents go first, so the node for "count" under "in" gives "in.count".
    appendPath(out, node->parent);
    out += '.';
  }
  out += node->name;
}

// Tells the kind from the first byte alone, which is enough in checked text. Callers deal with
// null beforehand, as 'n' would come out as "number".
std::string_view kindName(Byte c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    default:
      return "number";
  }
}

std::string_view typeName(const Field& f) {
  switch (f.kind) {
    case FieldKind::kText:
      return "string";
    case FieldKind::kInt64:
      return "int64";
    case FieldKind::kDouble:
      return "float64";
    case FieldKind::kRecord:
      return f.nested->name;
  }
  return "";
}

// Needs four hex digits at `p`, in either case: "00e9" gives 0xE9. Nothing here tests them.
char32_t hex4(const Byte* p) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const Byte c = p[i];
    const char32_t d = isDigit(c) ? c - '0' : (text::lowerAscii(c) - 'a' + 10);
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
    if (lit[i] != '0')
      seen = true;
    if (seen)
      ++intDigits;
  }
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && isDigit(static_cast<Byte>(lit[i])); ++i) {
      if (!seen && lit[i] == '0')
        ++leadingFractionZeros;
      if (lit[i] != '0')
        seen = true;
    }
  }
  int64_t exponent = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool negative = false;
    if (lit[i] == '+' || lit[i] == '-')
      negative = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      // Stops growing once it reaches a billion, so it stays below ten billion, while the loop
      // still passes over the remaining digits.
      if (exponent < 1'000'000'000)
        exponent = exponent * 10 + (lit[i] - '0');
    }
    if (negative)
      exponent = -exponent;
  }
  // "123.4" has three integer digits and leads with 10^2; "0.00012" has three zeros after the
  // point and leads with 10^-4.
  const int64_t lead = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
  return lead + exponent;
}

class Filler {
 public:
  Filler(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

  // A top-level null succeeds and leaves the record as it is; any other value that is not an
  // object is a mismatch naming the schema.
  Status top(const RecordSchema& schema, void* record) {
    const Byte c = *p_;
    if (c == '{') {
      object(schema, record, nullptr);
    } else if (c != 'n') {
      mismatch_ = Error("json: cannot decode " + std::string(kindName(c)) + " into value of type " +
                        std::string(schema.name));
    }
    if (mismatch_)
      return std::move(*mismatch_);
    return {};
  }

  // Fills the record from the members that FlatScanner found, in their order.
  Status flat(void* record, const FlatMember* members, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const FlatMember& m = members[i];
      const Field& f = *m.field;
      // Values the scanner has already converted are stored directly. Text is copied raw from just
      // after its opening quote, so it must hold nothing that needs decoding.
      switch (m.ready) {
        case FlatMember::Ready::kText:
          static_cast<std::string*>(f.locate(record))
              ->assign(reinterpret_cast<const char*>(m.value + 1), m.textSize);
          break;
        case FlatMember::Ready::kDouble:
          *static_cast<double*>(f.locate(record)) = m.real;
          break;
        case FlatMember::Ready::kInt64:
          *static_cast<int64_t*>(f.locate(record)) = m.integer;
          break;
        case FlatMember::Ready::kGeneral:
          // member() reads at the cursor, so it has to be set first. Where member() leaves it does
          // not matter, since the next general member sets it again.
          p_ = m.value;  // errors included
          member(f, record, nullptr);
          break;
      }
    }
    if (mismatch_)
      return std::move(*mismatch_);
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
    size_t hint = 0;
    for (;;) {
      // The name may point into key_, which a nested object's keys can overwrite. It must
      // therefore not be used once member() has been called.
      const std::string_view name = key();
      skipSpace();
      ++p_;  // ':'
      skipSpace();
      if (const Field* f = findField(schema, name, hint)) {
        member(*f, record, path);
      } else {
        // Even an unwanted value must be passed over exactly, or the next key would be read from
        // the wrong place.
        skipValue();
      }
      skipSpace();
      // In checked text this byte is either '}' or ',', and both are consumed here.
      if (*p_++ == '}')
        return;
      skipSpace();
    }
  }

  void member(const Field& f, void* record, const PathNode* path) {
    const Byte c = *p_;
    // Only null starts with 'n'. It leaves the field's earlier value in place, whatever the
    // field's kind.
    if (c == 'n') {
      p_ += 4;
      return;
    }
    void* target = f.locate(record);
    // Uses the declared field name, so errors show that and not the spelling in the message.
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
          // No skipValue() is needed on failure, because numberLiteral() has already moved past
          // the number.
          if (!integer(lit, *static_cast<int64_t*>(target)))
            mismatch("number", lit, node, f);
          return;
        }
        break;
      case FieldKind::kDouble:
        if (c == '-' || isDigit(c)) {
          const std::string_view lit = numberLiteral();
          if (!floating(lit, *static_cast<double*>(target)))
            mismatch("number", lit, node, f);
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
    // Reached when the value's first byte does not fit the field's kind. The target stays
    // unchanged, and skipping the whole value lets the enclosing object go on.
    mismatch(kindName(c), {}, node, f);
    skipValue();
  }

  void mismatch(std::string_view kind, std::string_view literal, const PathNode& node,
                const Field& f) {
    // Only the first mismatch is reported. A typical text is: json: cannot decode number 1.5 into
    // "in.count" of type int64.
    if (mismatch_)
      return;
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

  // Takes any run of characters that can occur in a number. That is the literal exactly only
  // because the grammar was checked before.
  std::string_view numberLiteral() {
    const Byte* start = p_;
    while (p_ != end_ &&
           (isDigit(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      ++p_;
    }
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start)};
  }

  static bool integer(std::string_view lit, int64_t& out) {
    // Up to 18 digits cannot overflow; longer literals go to from_chars.
    const bool negative = lit[0] == '-';
    const size_t digits = lit.size() - (negative ? 1 : 0);
    if (digits <= 18) {
      uint64_t v = 0;
      for (size_t i = negative ? 1 : 0; i < lit.size(); ++i) {
        const auto d = static_cast<Byte>(lit[i] - '0');
        // The subtraction wraps in an unsigned byte, so '.' becomes 254 and 'e' 53, and one
        // comparison catches every non-digit.
        if (d > 9)
          return false;  // a fraction or an exponent
        v = v * 10 + d;
      }
      out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
      return true;
    }
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    // Also refuses integers outside the int64 range, such as 9223372036854775808. `out` is written
    // only on success.
    if (ec != std::errc() || end != lit.data() + lit.size())
      return false;  // fraction, exponent
    out = v;
    return true;
  }

  static bool floating(std::string_view lit, double& out) {
    if (fastFloating(lit, out))
      return true;
    double v = 0;
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec == std::errc()) {
      out = v;
      return true;
    }
    if (ec != std::errc::result_out_of_range)
      return false;
    // Out of range either way: too large is a mismatch, too small rounds to zero.
    if (leadingDigitExponent(lit) >= 0)
      return false;
    // 1e-400 leads with 10^-400 and arrives here, while 1e400 was refused above. The sign is kept,
    // so -1e-400 stores -0.0.
    out = lit[0] == '-' ? -0.0 : 0.0;
    return true;
  }

  // Literals in the exact case of exactDouble() without from_chars.
  static bool fastFloating(std::string_view lit, double& out) {
    // Collects the literal as mantissa times 10^scale: "-12.5e1" gives mantissa 125 and scale -1,
    // which the exponent raises to 0, with the sign held apart.
    Decimal d{0, 0, 0, false, true};
    size_t i = 0;
    if (lit[0] == '-') {
      d.negative = true;
      ++i;
    }
    for (; i < lit.size() && lit[i] != 'e' && lit[i] != 'E'; ++i) {
      if (lit[i] == '.') {
        d.integer = false;
        continue;
      }
      // Nineteen decimal digits always fit in 64 unsigned bits; twenty might not. Leading zeros
      // count too, so "0.00012" uses six.
      if (++d.digits > 19)
        return false;
      d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(lit[i] - '0');
      if (!d.integer)
        --d.scale;
    }
    if (i < lit.size()) {
      ++i;
      bool negative = false;
      if (lit[i] == '+' || lit[i] == '-')
        negative = lit[i++] == '-';
      // Longer exponents are left to from_chars, which also keeps `e` small.
      if (lit.size() - i > 3)
        return false;
      int64_t e = 0;
      for (; i < lit.size(); ++i) e = e * 10 + (lit[i] - '0');
      d.scale += negative ? -e : e;
    }
    // A refusal here is not an error: floating() then converts the same literal with from_chars.
    return exactDouble(d, out);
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
    // The cursor is still at the opening quote, so string() decodes the key again from its start.
    string(key_);
    return key_;
  }

  // At a string's opening quote: its decoded bytes into `out`, reusing out's capacity.
  void string(std::string& out) {
    const Byte* start = p_ + 1;
    const Byte* q = start;
    while (kStringAscii[*q]) ++q;
    // Replaces the old contents even when the plain run is empty; everything after it is appended.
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
        // This byte must be one that kStringAscii accepts, or `q` would not advance. The check
        // beforehand has to ensure that.
        const Byte* run = q;
        while (kStringAscii[*q]) ++q;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(q - run));
      } else if (const size_t n = text::utf8SequenceLength(q, end_); n != 0) {
        out.append(reinterpret_cast<const char*>(q), n);
        q += n;
      } else {
        // Advances by a single byte, so each byte that starts no valid sequence gets its own
        // replacement character.
        out += text::kReplacementUtf8;
        ++q;
      }
    }
  }

  // At a backslash: appends the escaped character, returns the position after the escape.
  static const Byte* escape(const Byte* q, std::string& out) {
    const Byte e = q[1];
    switch (e) {
      case 'b':
        out += '\b';
        return q + 2;
      case 'f':
        out += '\f';
        return q + 2;
      case 'n':
        out += '\n';
        return q + 2;
      case 'r':
        out += '\r';
        return q + 2;
      case 't':
        out += '\t';
        return q + 2;
      case 'u':
        break;
      default:
        out += static_cast<char>(e);
        return q + 2;  // '"', '\\', '/'
    }
    char32_t cp = hex4(q + 2);
    // Past the backslash, the 'u' and four digits. At least the closing quote follows, so q[0] can
    // be read, and q[1] is read only after another backslash.
    q += 6;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate pairs only with a low surrogate escape right after it.
      if (cp <= 0xDBFF && q[0] == '\\' && q[1] == 'u') {
        const char32_t low = hex4(q + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          text::appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          return q + 6;
        }
      }
      cp = 0xFFFD;
    }
    text::appendUtf8(out, cp);
    return q;
  }

  void skipString() {
    ++p_;
    for (;;) {
      const Byte c = *p_++;
      if (c == '"')
        return;
      if (c == '\\')
        ++p_;
    }
  }

  void skipValue() {
    const Byte c = *p_;
    if (c == '"') {
      skipString();
      return;
    }
    if (c == '{' || c == '[') {
      // One counter serves both bracket kinds, since checked text pairs them correctly. Strings
      // are skipped whole, so the ']' inside [{"a":"]"}] is not counted; the depth goes 1, 2, 1,
      // 0.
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
  // Holds a key that needed decoding, until the next such key replaces it.
  std::string key_;
  std::optional<Error> mismatch_;
};
}  // namespace

namespace detail {

Status readGeneral(std::string_view input, ReadMode mode, const RecordSchema& schema,
                   void* record) {
  const Byte* valueBegin = nullptr;
  const Byte* valueEnd = nullptr;
  // The check covers the input before anything is stored, so a syntax error leaves the record
  // untouched.
  if (Status s = checkValue(input, mode, valueBegin, valueEnd); !s)
    return s;
  return Filler(valueBegin, valueEnd).top(schema, record);
}

}  // namespace detail

Status read(std::string_view input, ReadMode mode, const RecordSchema& schema, void* record) {
  const Byte* valueBegin = nullptr;
  const Byte* valueEnd = nullptr;
  FlatMember members[detail::kMaxFlatMembers];
  size_t count = 0;
  // When the scan declines, nothing has been stored yet, and readGeneral() starts again from the
  // whole input.
  if (mode == ReadMode::kMessage &&
      detail::scanFlat(input, schema, members, count, valueBegin, valueEnd)) {
    return Filler(valueBegin, valueEnd).flat(record, members, count);
  }
  return detail::readGeneral(input, mode, schema, record);
}

}  // namespace mdp::json
