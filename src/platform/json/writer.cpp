/*
 * Builds JSON text by appending to strings, with one escaping routine behind every name and text
 * value. writeStringObject() sorts its members and writes them in one go. The Writer instead
 * appends each piece as it is called for, and beforeValue() decides first whether a comma is due.
 * That decision rests on the stack of open containers and on the flag left by name(), not on the
 * text written so far, so emptying the output between calls does no harm.
 */
#include "platform/json/writer.h"

#include <algorithm>
#include <cmath>

#include "platform/text/format.h"
#include "platform/text/utf8.h"

namespace mdp::json {

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out += '"';
  while (p != end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const size_t n = text::utf8SequenceLength(p, end);
      if (n == 0) {
        out += "\\ufffd";
        // A length of 3 means that p[1] and p[2] lie within the text, so they can be read here.
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
        p += 3;
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++p;
  }
  out += '"';
}

std::string writeStringObject(std::vector<StringMember> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const StringMember& a, const StringMember& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != 0)
      out += ',';
    appendQuoted(out, members[i].first);
    out += ':';
    appendQuoted(out, members[i].second);
  }
  out += '}';
  return out;
}

// A value right after its name takes no comma, because name() has come through here already and
// placed it. Otherwise the container's entry tells whether an element came before. For
// {"a":1,"b":2} the entry is false at "a" and true at "b", so one comma is written.
void Writer::beforeValue() {
  if (afterName_) {
    afterName_ = false;
    return;
  }
  if (!commaDue_.empty()) {
    if (commaDue_.back())
      out_ += ',';
    commaDue_.back() = true;
  }
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  commaDue_.push_back(false);
}

// The parent's entry needs no change: beginObject() marked it through beforeValue() before pushing
// the entry removed here.
void Writer::endObject() {
  out_ += '}';
  commaDue_.pop_back();
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  commaDue_.push_back(false);
}

void Writer::endArray() {
  out_ += ']';
  commaDue_.pop_back();
}

void Writer::name(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_ += ':';
  afterName_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::integer(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
}

void Writer::number(double value) {
  beforeValue();
  out_ += std::isfinite(value) ? text::formatShortest(value) : "null";
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::stringMember(std::string_view name, std::string_view text) {
  this->name(name);
  string(text);
}

void Writer::integerMember(std::string_view name, int64_t value) {
  this->name(name);
  integer(value);
}

void Writer::numberMember(std::string_view name, double value) {
  this->name(name);
  number(value);
}

void Writer::booleanMember(std::string_view name, bool value) {
  this->name(name);
  boolean(value);
}

}  // namespace mdp::json
