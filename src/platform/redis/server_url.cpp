#include "platform/redis/server_url.h"

#include <charconv>

#include "platform/net/tcp.h"
#include "platform/net/url.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::redis {
namespace {

constexpr std::string_view kDefaultPort = "6379";
constexpr std::string_view kMaskShown = "***";
constexpr std::string_view kMaskParser = "xxxxx";  // what the URL parser shows for a mask

// The bytes of the password in a URL text: after the first ":" of the user information,
// up to the last "@" of the text. A Redis URL has no other place for an "@" (its path is
// a database number), so a password with an unescaped "/" or "?" is still found and kept
// out of every text, though the URL then fails to parse. Empty when there is none.
net::UrlMask passwordRange(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string_view::npos)
    return {};
  const size_t start = scheme + 3;
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start)
    return {};
  const size_t colon = text.substr(start, at - start).find(':');
  if (colon == std::string_view::npos)
    return {};
  return net::UrlMask{start + colon + 1, at - start - colon - 1};
}

std::string replaced(std::string_view text, net::UrlMask range, std::string_view with) {
  std::string out(text.substr(0, range.offset));
  out += with;
  out += text.substr(range.offset + range.length);
  return out;
}

}  // namespace

bool isRedisUrl(std::string_view text) {
  return text::startsWithIgnoreCase(text, "redis://") ||
         text::startsWithIgnoreCase(text, "rediss://");
}

std::string shownServerText(std::string_view text) {
  const net::UrlMask secret = isRedisUrl(text) ? passwordRange(text) : net::UrlMask{};
  return secret.length > 0 ? replaced(text, secret, kMaskShown) : std::string(text);
}

Result<ServerUrl> parseServerUrl(std::string_view text) {
  ServerUrl server;
  if (!isRedisUrl(text)) {
    server.address = std::string(text);
    server.shown = server.address;
    return server;
  }
  // A password shows as "***" in the shown text and never in an error.
  const net::UrlMask secret = passwordRange(text);
  server.shown = shownServerText(text);
  auto url = net::parseUrl(text, secret);
  if (!url) {
    // The parser's text is `parse "URL": reason`; the caller quotes the URL itself.
    const std::string masked =
        secret.length > 0 ? replaced(text, secret, kMaskParser) : std::string(text);
    const std::string prefix = "parse " + text::quote(masked) + ": ";
    const std::string& why = url.error().text();
    return Error(why.compare(0, prefix.size(), prefix) == 0 ? why.substr(prefix.size()) : why);
  }
  if (!url->rawQuery.empty() || url->forceQuery || text.find('#') != std::string_view::npos)
    return Error("unexpected query or fragment");
  server.tls = url->scheme == "rediss";
  server.serverName = url->hostname();
  if (server.serverName.empty())
    return Error("missing host");
  std::string port = url->port();
  if (port.empty())
    port = kDefaultPort;
  server.address = net::joinHostPort(server.serverName, port);
  if (url->hasUserInfo) {
    if (!url->username.empty())
      server.username = url->username;
    if (url->hasPassword)
      server.password = url->password;
  }
  std::string_view db = url->rawPath;
  if (!db.empty())
    db.remove_prefix(1);  // the path begins with "/"
  if (!db.empty()) {
    int64_t n = -1;
    auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), n);
    if (ec != std::errc() || end != db.data() + db.size() || n < 0 || db.front() == '-')
      return Error("invalid database " + text::quote(db));
    server.database = n;
  }
  return server;
}

}  // namespace mdp::redis
