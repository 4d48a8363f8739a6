#include "platform/text/markup.h"

#include <string>

#include "platform/text/utf8.h"

namespace mdp::text {
namespace {

// Calls `ascii(c)` for each ASCII byte and appends each valid multi-byte sequence that
// `admits(p, n)` as it is, and each other byte or sequence as U+FFFD.
template <class Ascii, class Admits>
void forEachChar(std::string& out, std::string_view text, Ascii ascii, Admits admits) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ascii(static_cast<char>(*p));
      ++p;
      continue;
    }
    const size_t n = utf8SequenceLength(p, end);
    if (n == 0) {
      out.append(kReplacementUtf8);
      ++p;
    } else {
      if (admits(p, n))
        out.append(reinterpret_cast<const char*>(p), n);
      else
        out.append(kReplacementUtf8);
      p += n;
    }
  }
}

// Whether the valid multi-byte sequence at p is an XML 1.0 Char: strict UTF-8 already
// leaves out the surrogates and everything above U+10FFFF, so only U+FFFE and U+FFFF
// (EF BF BE, EF BF BF) remain to refuse.
bool isXmlChar(const unsigned char* p, size_t n) {
  return !(n == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE);
}

bool anyChar(const unsigned char*, size_t) {
  return true;
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text) {
  forEachChar(
      out, text,
      [&out](char c) {
        switch (c) {
          case '&':
            out += "&amp;";
            break;
          case '<':
            out += "&lt;";
            break;
          case '>':
            out += "&gt;";
            break;
          case '"':
            out += "&quot;";
            break;
          case '\'':
            out += "&apos;";
            break;
          case '\t':
            out += "&#9;";
            break;
          case '\n':
            out += "&#10;";
            break;
          case '\r':
            out += "&#13;";
            break;
          default:
            if (static_cast<unsigned char>(c) < 0x20)
              out.append(kReplacementUtf8);
            else
              out += c;
        }
      },
      isXmlChar);
}

void appendPrometheusLabelValue(std::string& out, std::string_view text) {
  forEachChar(
      out, text,
      [&out](char c) {
        switch (c) {
          case '\\':
            out += "\\\\";
            break;
          case '"':
            out += "\\\"";
            break;
          case '\n':
            out += "\\n";
            break;
          default:
            out += c;
        }
      },
      anyChar);
}

void appendMarkdownText(std::string& out, std::string_view text) {
  constexpr std::string_view kMarkup = "&<>|`\\*_[]~#!\n\r";
  forEachChar(
      out, text,
      [&out, kMarkup](char c) {
        if (kMarkup.find(c) != std::string_view::npos) {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out.append(kReplacementUtf8);
        } else {
          out += c;
        }
      },
      anyChar);
}

void appendScriptSafeJson(std::string& out, std::string_view json) {
  out.reserve(out.size() + json.size());
  for (size_t from = 0; from < json.size();) {
    const size_t lt = json.find('<', from);
    if (lt == std::string_view::npos) {
      out.append(json.substr(from));
      break;
    }
    out.append(json.substr(from, lt - from));
    out.append("\\u003c");
    from = lt + 1;
  }
}

}  // namespace mdp::text
