/*
 * Rewrites outside bytes for a terminal line in one pass from left to right. appendConsoleSafe
 * copies printable ASCII in runs, then classifies the byte that stopped the run: it either copies
 * a whole UTF-8 sequence or writes an escape, and goes on behind it. consoleSafe does the same
 * into a new string.
 */
#include "platform/text/console_safe.h"

#include <cstddef>

#include "platform/text/utf8.h"

namespace mdp::text {
namespace {

using Byte = unsigned char;

void appendEscaped(std::string& out, Byte c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// The code point of a three-byte sequence that reorders or breaks a line (the
// bidirectional marks, embeddings, overrides and isolates, and the line and paragraph
// separators), or 0 for any other.
unsigned lineBreakingMark(std::string_view bytes, size_t i) {
  // Lead byte E2 covers U+2000 to U+2FFF, hence the fixed 0x2000 below; the other two bytes give
  // the low 12 bits, so E2 80 AE becomes 0x202E. Both are read unchecked: the caller must have
  // found a valid three-byte sequence.
  if (static_cast<Byte>(bytes[i]) != 0xE2)
    return 0;
  const unsigned cp = ((static_cast<Byte>(bytes[i + 1]) & 0x3Fu) << 6) |
                      (static_cast<Byte>(bytes[i + 2]) & 0x3Fu) | 0x2000u;
  const bool mark = cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
                    (cp >= 0x2066 && cp <= 0x2069);
  return mark ? cp : 0;
}

}  // namespace

void appendConsoleSafe(std::string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of printable ASCII go out as they are.
    size_t run = i;
    while (run < bytes.size() && static_cast<Byte>(bytes[run]) >= 0x20 &&
           static_cast<Byte>(bytes[run]) < 0x7F) {
      ++run;
    }
    out.append(bytes, i, run - i);
    i = run;
    if (i == bytes.size())
      break;
    const Byte c = static_cast<Byte>(bytes[i]);
    // An ASCII byte that ends a run is a control or DEL; length 0 sends it down the same escape
    // path as an invalid byte.
    const size_t n = c < 0x80 ? 0 : utf8SequenceLength(bytes, i);
    // C2 80 to C2 9F encode the C1 controls; C2 A0 is the first character past them.
    const bool c1Control = n == 2 && c == 0xC2 && static_cast<Byte>(bytes[i + 1]) < 0xA0;
    if (n == 0) {
      appendEscaped(out, c);
      // Stepping one byte lets decoding resume at once: E2 82 41 gives \xe2, \x82, then a plain A.
      ++i;
    } else if (c1Control) {
      appendEscaped(out, c);
      appendEscaped(out, static_cast<Byte>(bytes[i + 1]));
      i += 2;
    } else if (const unsigned mark = n == 3 ? lineBreakingMark(bytes, i) : 0; mark != 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(mark >> shift) & 0xF];
      i += 3;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
}

std::string consoleSafe(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendConsoleSafe(out, bytes);
  return out;
}

}  // namespace mdp::text
