/*
 * Decides from an error's kind and text whether to retry and whether to keep the connection, and
 * computes a randomized, capped pause. No state is kept between calls.
 */
#include "platform/redis/retry.h"

#include <string_view>

namespace mdp::redis {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool shouldRetry(const Error& error, bool timeoutRetryable) {
  switch (error.kind()) {
    case ErrorKind::kEof:
    case ErrorKind::kNetwork:
      return true;
    case ErrorKind::kTimeout:
      return timeoutRetryable;
    case ErrorKind::kServerReply: {
      const std::string& s = error.text();
      return s == "ERR max number of clients reached" || startsWith(s, "LOADING ") ||
             startsWith(s, "READONLY ") || startsWith(s, "MASTERDOWN ") ||
             startsWith(s, "CLUSTERDOWN ") || startsWith(s, "TRYAGAIN ");
    }
    case ErrorKind::kOther:
    case ErrorKind::kProtocol:
    case ErrorKind::kInterrupted:
      return false;
  }
  return false;
}

Duration retryBackoff(int retry, const RandomBelow& random) {
  if (retry < 0) {
    return kMinRetryBackoff;
  }
  // Capping the shift keeps it valid for large retry numbers. Retry 3 gives a span of 64 ms, so a
  // pause from 8 to just under 72 ms.
  const int shift = retry > 20 ? 20 : retry;
  const auto span = static_cast<uint64_t>(kMinRetryBackoff.count()) << shift;
  Duration d = kMinRetryBackoff + Duration(static_cast<int64_t>(random(span)));
  if (d > kMaxRetryBackoff || d < kMinRetryBackoff) {
    d = kMaxRetryBackoff;
  }
  return d;
}

// A "READONLY " reply is retried, but not on the same connection; "LOADING " is retried and keeps
// it.
bool keepsConnection(const Error& error) {
  return error.kind() == ErrorKind::kServerReply && !startsWith(error.text(), "READONLY ");
}

}  // namespace mdp::redis
