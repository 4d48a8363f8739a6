#pragma once
// What the two backend calls share: the HTTP client they both go through (made on first
// use and kept for the run, so its connections are reused), their time limit, and the
// collector that takes a response body as it streams and stops reading once one JSON
// value is complete. It sends nothing by itself.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/http/client.h"

namespace mdp::backend {

// The overall limit of each backend call: connecting, redirects, headers and body.
inline constexpr Duration kBackendCallTimeout = std::chrono::seconds(5);

// The client in `slot`, made first (with the environment's proxy and certificate
// settings) when `slot` is empty.
http::Client& backendHttpClient(std::shared_ptr<http::Client>& slot);

// Collects a body until it holds one complete JSON value (or text that can never become
// one), so that what follows the value is never read.
class JsonBodyCollector {
 public:
  // Appends `chunk`; returns false once no more bytes are needed.
  bool add(std::string_view chunk);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  size_t checkedSize_ = 0;
};

}  // namespace mdp::backend
