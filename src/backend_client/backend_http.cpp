#include "backend_client/backend_http.h"

#include "platform/json/reader.h"
#include "platform/net/url.h"

namespace mdp::backend {
namespace {

// A top-level scalar (a number or a literal) this short is checked after every piece.
constexpr size_t kShortScalar = 64;

}  // namespace

http::Client& backendHttpClient(std::shared_ptr<http::Client>& slot,
                                std::shared_ptr<const net::TlsConfig> tls) {
  if (!slot) {
    http::ClientConfig config = http::ClientConfig::fromEnvironment();
    config.tls = std::move(tls);
    slot = std::make_shared<http::Client>(std::move(config));
  }
  return *slot;
}

std::string backendCallUrl(std::string_view backendURL, std::string_view path,
                           std::string_view defaultPath) {
  return net::joinUrlPath(backendURL, path, path != defaultPath);
}

bool JsonBodyCollector::scanForEnd() {
  bool ended = false;
  for (; scanned_ < text_.size(); ++scanned_) {
    const char c = text_[scanned_];
    if (top_ == Top::kNone) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        continue;
      top_ = c == '{' || c == '[' ? Top::kContainer : c == '"' ? Top::kString : Top::kScalar;
      if (top_ == Top::kContainer)
        depth_ = 1;
      inString_ = top_ == Top::kString;
      continue;
    }
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (top_ == Top::kString)
          ended = true;
      }
      continue;
    }
    if (top_ != Top::kContainer)
      continue;
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && depth_ > 0 && --depth_ == 0) {
      ended = true;
    }
  }
  return ended;
}

bool JsonBodyCollector::needsMore() {
  checkedSize_ = text_.size();
  auto end = json::checkSyntax(text_, json::ReadMode::kStream);
  if (end)
    return false;
  // Only the end of the bytes so far stands in the way: more may complete the value.
  const std::string& why = end.error().text();
  return why == "EOF" || why == "unexpected EOF";
}

bool JsonBodyCollector::add(std::string_view chunk) {
  if (done_)
    return false;
  text_.append(chunk);
  const bool ended = scanForEnd();
  if (top_ == Top::kNone) {
    // Only blanks so far: the reader skips them anyway, so keep none (a body of endless
    // blanks must not fill memory).
    text_.clear();
    scanned_ = 0;
    checkedSize_ = 0;
    return true;
  }
  const bool shortScalar = top_ == Top::kScalar && text_.size() <= kShortScalar;
  if (ended || shortScalar || text_.size() >= 2 * checkedSize_)
    done_ = !needsMore();
  return !done_;
}

}  // namespace mdp::backend
