#pragma once
// Errors as values. An Error is printable text plus a kind for the few places where a
// caller must branch on the cause (a deadline passing versus the peer closing).

#include <string>
#include <string_view>
#include <utility>

namespace mdp {

enum class ErrorKind {
  kOther,
  kTimeout,      // a deadline or time limit passed
  kEof,          // the peer closed the stream cleanly
  kNetwork,      // refused, reset, unreachable, lookup failure, bad address
  kProtocol,     // the peer broke the protocol
  kServerReply,  // the peer answered with an error of its own (a Redis error reply)
  kInterrupted,  // a stop was requested (platform/base/interrupt.h) while waiting
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }

  // The same kind with `context` in front of the text ("read tcp …: " + cause); the
  // detail goes along unchanged.
  Error withContext(std::string_view context) const {
    Error e(std::string(context) + text_, kind_);
    e.detail_ = detail_;
    return e;
  }

  // What lay under the error beyond its text, for the reports (a refused WebSocket upgrade's
  // "websocket: bad handshake (HTTP 401)"); empty when there is nothing more. The text stays
  // the one callers and users bind to.
  const std::string& detail() const { return detail_; }
  Error withDetail(std::string detail) const {
    Error e = *this;
    e.detail_ = std::move(detail);
    return e;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  ErrorKind kind_;
  std::string detail_;
};

}  // namespace mdp
