#include "backend_client/backend_http.h"

#include "platform/json/reader.h"

namespace mdp::backend {
namespace {

// Bodies up to this size are checked after every piece; larger ones each time they have
// doubled, so that checking stays linear in the body's size.
constexpr size_t kCheckEveryPieceUpTo = 1 << 20;

}  // namespace

http::Client& backendHttpClient(std::shared_ptr<http::Client>& slot) {
  if (!slot) slot = std::make_shared<http::Client>(http::ClientConfig::fromEnvironment());
  return *slot;
}

bool JsonBodyCollector::add(std::string_view chunk) {
  text_.append(chunk);
  if (text_.size() > kCheckEveryPieceUpTo && text_.size() < 2 * checkedSize_) return true;
  checkedSize_ = text_.size();
  auto end = json::checkSyntax(text_, json::ReadMode::kStream);
  if (end) return false;
  // Only the end of the bytes so far stands in the way: more may complete the value.
  const std::string& why = end.error().text();
  return why == "EOF" || why == "unexpected EOF";
}

}  // namespace mdp::backend
