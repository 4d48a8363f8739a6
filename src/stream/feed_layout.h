#pragma once
// Where the feed sits below the -ws URL and how the token travels to it: in a query
// parameter of the feed's URL (by default "/ws?token=…"), in one header line of the upgrade
// request, or both. Pure text work; stream_connection.cpp dials what this builds.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/net/url.h"

namespace mdp::stream {

inline constexpr std::string_view kDefaultFeedPath = "/ws";
inline constexpr std::string_view kDefaultTokenQuery = "token";

// A header line "Name: value" whose value holds the token at one place.
struct TokenHeader {
  std::string name;
  std::string valueBefore;  // the value's text before the token
  std::string valueAfter;   // and after it

  // The whole line with `token` in its place, without CR LF. It holds the token: it goes
  // on the upgrade request and nowhere else.
  std::string line(std::string_view token) const;
};

// Whether `text` holds a byte below 0x20 or DEL, which no header line can carry.
bool holdsControlChar(std::string_view text);

// Reads a header template such as "Authorization: Bearer {token}": a name made of the
// characters of an HTTP token, a colon, and a value (blanks around it dropped) holding the
// exact text "{token}" once. Returns the header, or the reason it cannot be one: no colon
// or no name, a name with other characters, a control character anywhere, "{token}" missing
// or repeated, or a name the WebSocket handshake writes itself (Host, Connection, Upgrade,
// Content-Length, Sec-WebSocket-*).
Result<TokenHeader> parseTokenHeader(std::string_view line);

struct FeedLayout {
  std::string path{kDefaultFeedPath};          // path (and query) appended to the ws URL
  std::string tokenQuery{kDefaultTokenQuery};  // the token's query parameter; empty: none
  std::optional<TokenHeader> tokenHeader;      // the token's header line; unset: none
};

// The feed's URL and where the token sits in it (an empty range when it is not there).
struct FeedUrl {
  std::string text;
  net::UrlMask token;
};

// wsURL followed by layout.path (net::joinUrlPath: a path other than the default drops one
// "/" at the end of wsURL), then, when layout.tokenQuery is not empty, "?" (or "&" when the
// path holds a "?" already), the parameter's name, "=" and the token, each escaped where a
// query cannot hold its bytes (net::escapeQueryValue). The default layout gives
// wsURL + "/ws?token=" + token, joined exactly as it always was.
FeedUrl feedUrl(std::string_view wsURL, const FeedLayout& layout, std::string_view token);

}  // namespace mdp::stream
