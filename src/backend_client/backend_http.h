#pragma once
// What the two backend calls share: the HTTP client they both go through (made on first
// use and kept for the run, so its connections are reused), their time limit, and the
// collector that takes a response body as it streams and stops reading once one JSON
// value is complete. It sends nothing by itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/http/client.h"

namespace mdp::backend {

// The overall limit of each backend call: connecting, redirects, headers and body.
inline constexpr Duration kBackendCallTimeout = std::chrono::seconds(5);
// The most body bytes, after decompression, either call takes: a larger body fails it.
inline constexpr uint64_t kMaxBackendBody = uint64_t{1} << 20;

// The URL of a call: `backendURL` followed by `path`, joined as text. A path other than
// `defaultPath` drops one "/" at the end of the base ("http://h/" and "/v2/stats" give
// "http://h/v2/stats"); the default path is appended as it always was, so "http://h/"
// still gives "http://h//api/login".
std::string backendCallUrl(std::string_view backendURL, std::string_view path,
                           std::string_view defaultPath);

// The client in `slot`, made first (with the environment's proxy and certificate
// settings, and `tls` added to them; it may be null) when `slot` is empty.
http::Client& backendHttpClient(std::shared_ptr<http::Client>& slot,
                                std::shared_ptr<const net::TlsConfig> tls = nullptr);

// Collects a body until it holds one complete JSON value (or text that can never become
// one), so that what follows the value is never read. The bytes are checked by the JSON
// reader when a light scan of the new bytes sees the top-level value close, and otherwise
// each time the body has doubled, so the work stays linear in the body's size however
// small the pieces are.
class JsonBodyCollector {
 public:
  // Appends `chunk`; returns false once no more bytes are needed (and from then on).
  bool add(std::string_view chunk);
  const std::string& text() const { return text_; }

 private:
  // Scans text_ from scanned_ on; true when the top-level value may have ended there.
  bool scanForEnd();
  // Runs the reader's check over text_; true when more bytes may still change its answer.
  bool needsMore();

  enum class Top { kNone, kContainer, kString, kScalar };
  std::string text_;
  size_t scanned_ = 0;
  size_t checkedSize_ = 0;
  Top top_ = Top::kNone;
  size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool done_ = false;
};

}  // namespace mdp::backend
