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

  // The same kind with `context` in front of the text ("read tcp …: " + cause).
  Error withContext(std::string_view context) const {
    return Error(std::string(context) + text_, kind_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  ErrorKind kind_;
};

}  // namespace mdp
