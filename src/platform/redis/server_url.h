#pragma once
// Where a Redis server is and how to reach it, read from one address text: "host:port" and
// "/socket/path" as they are, or a URL redis://[user[:password]@]host[:port][/db] (rediss://
// for TLS; the scheme without regard to case; port 6379 when none is given; user and
// password percent-decoded). Pure: no I/O, no name lookup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::redis {

struct ServerUrl {
  std::string address;                  // what is dialled: "host:port", "[v6]:port" or "/path"
  bool tls = false;                     // rediss://
  std::string serverName;               // the host TLS sends and verifies (no port, no brackets)
  std::optional<std::string> username;  // from the URL's user information
  std::optional<std::string> password;
  int64_t database = 0;
  std::string shown;  // the text with the password, if any, as "***"
};

// True when `text` begins with "redis://" or "rediss://" (without regard to case).
bool isRedisUrl(std::string_view text);

// `text` with the password of a Redis URL shown as "***"; any other text unchanged.
std::string shownServerText(std::string_view text);

// Reads `text`. Anything that is not a Redis URL is taken as an address, unchanged (a bad
// one shows up when it is dialled). Returns an Error for a Redis URL that cannot be used,
// its text the reason alone, with no part of the password in it: "missing host",
// "invalid port \":x\" after host", "invalid database \"x\"", "unexpected query or fragment".
Result<ServerUrl> parseServerUrl(std::string_view text);

}  // namespace mdp::redis
