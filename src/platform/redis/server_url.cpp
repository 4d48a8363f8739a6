#include "platform/redis/server_url.h"

#include <charconv>

#include "platform/net/tcp.h"
#include "platform/net/url.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::redis {
namespace {

constexpr std::string_view kDefaultPort = "6379";

}  // namespace

bool isRedisUrl(std::string_view text) {
  return text::startsWithIgnoreCase(text, "redis://") ||
         text::startsWithIgnoreCase(text, "rediss://");
}

std::string shownServerText(std::string_view text) {
  return isRedisUrl(text) ? net::maskUrlPassword(text) : std::string(text);
}

Result<ServerUrl> parseServerUrl(std::string_view text) {
  ServerUrl server;
  if (!isRedisUrl(text)) {
    server.address = std::string(text);
    server.shown = server.address;
    return server;
  }
  // A password shows as "***" in the shown text and never in an error, whose text is the
  // parser's reason alone (the caller quotes the URL itself).
  server.shown = net::maskUrlPassword(text);
  auto url = net::parseUrlReason(text, net::urlPasswordRange(text).value_or(net::UrlMask{}));
  if (!url)
    return url.error();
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
