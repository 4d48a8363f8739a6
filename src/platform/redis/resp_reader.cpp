#include "platform/redis/resp_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace mdp::redis {
namespace {

bool parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) {
    return false;
  }
  const char* first = s.data();
  // from_chars takes no "+"; RESP integers and lengths never carry one either.
  auto [ptr, ec] = std::from_chars(first, first + s.size(), out);
  return ec == std::errc() && ptr == first + s.size();
}

bool parseDouble(std::string_view s, double& out) {
  if (s == "inf" || s == "+inf") {
    out = HUGE_VAL;
    return true;
  }
  if (s == "-inf") {
    out = -HUGE_VAL;
    return true;
  }
  if (s == "nan" || s == "-nan") {
    out = std::nan("");
    return true;
  }
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == 'i' || body.front() == 'n' ||
      body.front() == 'I' || body.front() == 'N') {
    return false;
  }
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ptr != body.data() + body.size()) {
    return false;
  }
  // Out of range still gives a usable value: the server's own text was a valid double.
  return ec == std::errc() || ec == std::errc::result_out_of_range;
}

bool isDecimalBigNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

void RespReader::feed(std::string_view bytes) {
  if (error_) {
    return;
  }
  buffer_.append(bytes);
}

RespReader::Step RespReader::fail(std::string text) {
  error_ = Error("redis: " + std::move(text), ErrorKind::kProtocol);
  return Step::kFailed;
}

std::optional<std::string_view> RespReader::takeLine() {
  size_t from = scanFrom_ > pos_ ? scanFrom_ : pos_;
  size_t cr = buffer_.find("\r\n", from);
  if (cr == std::string::npos) {
    // Resume one byte back: the CR may be the last byte so far.
    scanFrom_ = buffer_.size() > pos_ ? buffer_.size() - 1 : pos_;
    return std::nullopt;
  }
  std::string_view line(buffer_.data() + pos_, cr - pos_);
  pos_ = cr + 2;
  scanFrom_ = pos_;
  return line;
}

void RespReader::compact() {
  if (pos_ == 0) {
    return;
  }
  if (pos_ == buffer_.size()) {
    buffer_.clear();
  } else if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
  } else {
    return;
  }
  scanFrom_ = scanFrom_ > pos_ ? scanFrom_ - pos_ : 0;
  pos_ = 0;
}

// Parses the item at pos_: a whole leaf value, or the header of a non-empty aggregate
// (pushed onto the stack). Leaves pos_ unchanged when the item is not complete yet.
RespReader::Step RespReader::parseOne(RespValue& out) {
  const size_t start = pos_;
  // A byte that opens no reply is refused as soon as it arrives, not at its line's end: a
  // TLS record (from a TLS-only port) may bring no line end at all.
  constexpr std::string_view kTypeBytes = "+-:_#,($!=*%~>|\r";
  if (start < buffer_.size() && kTypeBytes.find(buffer_[start]) == std::string_view::npos) {
    return fail(std::string("invalid reply type byte: ") + buffer_[start]);
  }
  auto line = takeLine();
  if (!line) {
    // The bytes so far may end with the CR of a line of the longest allowed length whose
    // LF has not arrived yet.
    if (buffer_.size() - start > limits_.maxLineLength + 1) {
      return fail("protocol error: line too long");
    }
    return Step::kNeedMore;
  }
  if (line->empty()) {
    return fail("protocol error: empty line");
  }
  if (line->size() > limits_.maxLineLength) {
    return fail("protocol error: line too long");
  }
  const char kind = line->front();
  const std::string_view body = line->substr(1);
  out = RespValue{};
  switch (kind) {
    case '+':
      out.Type = RespType::kSimpleString;
      out.Text = std::string(body);
      return Step::kValue;
    case '-':
      out.Type = RespType::kError;
      out.Text = std::string(body);
      return Step::kValue;
    case ':':
      out.Type = RespType::kInteger;
      if (!parseInt(body, out.Integer)) {
        return fail("invalid integer reply: " + std::string(body));
      }
      return Step::kValue;
    case '_':
      if (!body.empty()) {
        return fail("invalid null reply");
      }
      out.Type = RespType::kNull;
      return Step::kValue;
    case '#':
      if (body != "t" && body != "f") {
        return fail("invalid boolean reply: " + std::string(body));
      }
      out.Type = RespType::kBoolean;
      out.Boolean = body == "t";
      return Step::kValue;
    case ',':
      out.Type = RespType::kDouble;
      if (!parseDouble(body, out.Double)) {
        return fail("invalid double reply: " + std::string(body));
      }
      out.Text = std::string(body);
      return Step::kValue;
    case '(':
      if (!isDecimalBigNumber(body)) {
        return fail("invalid big number reply: " + std::string(body));
      }
      out.Type = RespType::kBigNumber;
      out.Text = std::string(body);
      return Step::kValue;
    case '$':
    case '!':
    case '=': {
      int64_t len = 0;
      if (!parseInt(body, len) || len < -1) {
        return fail("invalid bulk length: " + std::string(body));
      }
      if (len == -1) {
        if (kind != '$') {
          return fail("invalid bulk length: " + std::string(body));
        }
        out.Type = RespType::kNull;
        return Step::kValue;
      }
      if (len > limits_.maxBulkLength) {
        return fail("bulk length too large: " + std::string(body));
      }
      if (static_cast<uint64_t>(len) >
          limits_.maxReplyBytes - std::min(limits_.maxReplyBytes, replyBytes_ + (pos_ - start))) {
        return fail("protocol error: reply too large");
      }
      const auto need = static_cast<size_t>(len) + 2;
      if (buffer_.size() - pos_ < need) {
        pos_ = start;  // the header is read again once the payload is in
        scanFrom_ = start;
        return Step::kNeedMore;
      }
      std::string_view payload(buffer_.data() + pos_, static_cast<size_t>(len));
      if (buffer_[pos_ + need - 2] != '\r' || buffer_[pos_ + need - 1] != '\n') {
        return fail("bulk string not terminated by CRLF");
      }
      pos_ += need;
      scanFrom_ = pos_;
      if (kind == '$') {
        out.Type = RespType::kBulkString;
        out.Text = std::string(payload);
      } else if (kind == '!') {
        out.Type = RespType::kError;
        out.Text = std::string(payload);
      } else {
        if (payload.size() < 4 || payload[3] != ':') {
          return fail("invalid verbatim string");
        }
        out.Type = RespType::kVerbatimString;
        out.Text = std::string(payload.substr(4));
      }
      return Step::kValue;
    }
    case '*':
    case '%':
    case '~':
    case '>':
    case '|': {
      int64_t count = 0;
      if (!parseInt(body, count) || count < -1 || (count == -1 && kind != '*')) {
        return fail("invalid aggregate length: " + std::string(body));
      }
      if (count == -1) {
        out.Type = RespType::kNull;
        return Step::kValue;
      }
      const bool pairs = kind == '%' || kind == '|';
      if (pairs && count > (INT64_MAX / 2)) {
        return fail("invalid aggregate length: " + std::string(body));
      }
      out.Type = kind == '*'   ? RespType::kArray
                 : kind == '%' ? RespType::kMap
                 : kind == '~' ? RespType::kSet
                 : kind == '>' ? RespType::kPush
                               : RespType::kMap;
      const int64_t elements = pairs ? count * 2 : count;
      if (elements > limits_.maxReplyElements - replyElements_) {
        return fail("protocol error: too many elements in reply");
      }
      replyElements_ += elements;
      if (elements == 0) {
        if (kind == '|') {
          // An empty attribute annotates the next value: nothing to keep.
          return Step::kFramePushed;
        }
        return Step::kValue;
      }
      if (stack_.size() >= limits_.maxDepth) {
        return fail("protocol error: nesting too deep");
      }
      stack_.push_back(Frame{std::move(out), elements, kind == '|'});
      return Step::kFramePushed;
    }
    default:
      return fail(std::string("invalid reply type byte: ") + kind);
  }
}

Result<std::optional<RespValue>> RespReader::next() {
  if (error_) {
    return *error_;
  }
  for (;;) {
    RespValue value;
    const size_t before = pos_;
    const Step step = parseOne(value);
    if (step == Step::kFailed) {
      return *error_;
    }
    if (step == Step::kNeedMore) {
      compact();
      return std::optional<RespValue>();
    }
    replyBytes_ += pos_ - before;
    if (replyBytes_ > limits_.maxReplyBytes) {
      fail("protocol error: reply too large");
      return *error_;
    }
    if (step == Step::kFramePushed) {
      continue;
    }
    // A complete value: hand it to the aggregate it belongs to, closing every aggregate
    // it completes, until one is left open or the reply itself is complete.
    bool delivered = false;
    while (!delivered) {
      if (stack_.empty()) {
        compact();
        replyBytes_ = 0;
        replyElements_ = 0;
        return std::optional<RespValue>(std::move(value));
      }
      Frame& top = stack_.back();
      top.value.Elements.push_back(std::move(value));
      if (--top.remaining > 0) {
        delivered = true;
        break;
      }
      Frame done = std::move(top);
      stack_.pop_back();
      if (done.attribute) {
        delivered = true;  // metadata for the value that follows: dropped
        break;
      }
      value = std::move(done.value);
    }
  }
}

}  // namespace mdp::redis
