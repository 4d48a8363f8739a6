/*
 * Builds the text that carries a token to the feed, with no I/O. parseTokenHeader splits a header
 * template around its token mark, and TokenHeader::line later rejoins the pieces with the real
 * token between them. feedUrl takes the query route, escaping the token and recording where it
 * landed.
 */
#include "stream/feed_layout.h"

#include "platform/websocket/handshake.h"

namespace mdp::stream {
namespace {

constexpr std::string_view kTokenMark = "{token}";

// RFC 9110 §5.6.2: tchar.
bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool holdsControlChar(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20 without
    // this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      return true;
  }
  return false;
}

// The token goes in unchecked, so test it with holdsControlChar beforehand: a CR LF inside would
// end the header line early.
std::string TokenHeader::line(std::string_view token) const {
  std::string out;
  out.reserve(name.size() + 2 + valueBefore.size() + token.size() + valueAfter.size());
  out.append(name).append(": ").append(valueBefore).append(token).append(valueAfter);
  return out;
}

Result<TokenHeader> parseTokenHeader(std::string_view line) {
  // Comes first so that the name quoted in later errors holds no control character.
  if (holdsControlChar(line))
    return Error("must not hold a control character");
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Error("must be \"Name: value\" with {token} in the value");
  const std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!tokenChar(c))
      return Error("header name " + std::string(name) + " holds a character a name cannot");
  }
  if (websocket::handshakeOwnsHeader(name))
    return Error("header " + std::string(name) + " belongs to the WebSocket handshake");
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  const size_t mark = value.find(kTokenMark);
  if (mark == std::string_view::npos ||
      value.find(kTokenMark, mark + kTokenMark.size()) != std::string_view::npos)
    return Error("must hold {token} exactly once");
  // "Bearer {token}" has its mark at 7, which gives "Bearer " before and nothing after.
  return TokenHeader{std::string(name), std::string(value.substr(0, mark)),
                     std::string(value.substr(mark + kTokenMark.size()))};
}

FeedUrl feedUrl(std::string_view wsURL, const FeedLayout& layout, std::string_view token) {
  FeedUrl url{net::joinUrlPath(wsURL, layout.path, layout.path != kDefaultFeedPath), {}};
  if (layout.tokenQuery.empty())
    return url;
  url.text += layout.path.find('?') == std::string::npos ? '?' : '&';
  url.text += net::escapeQueryValue(layout.tokenQuery);
  url.text += '=';
  const std::string value = net::escapeQueryValue(token);
  // Taken before the value is appended, while size() is still its offset: an 11-byte base plus
  // "/ws?token=" gives 21, and "t k", escaped to "t%20k", gives length 5.
  url.token = net::UrlMask{url.text.size(), value.size()};
  url.text += value;
  return url;
}

}  // namespace mdp::stream
