/*
 * Checks how a layout becomes a feed URL or a header line, and which tokens stop a connection
 * before it dials. The first two tests are pure text work that compares whole results and exact
 * error texts. The last goes through connectWebSocket against a closed port, so both of its paths
 * fail and only the error text tells a refused token from a dial that was tried.
 */
#include "stream/feed_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/testing/loopback_server.h"
#include "stream/stream_connection.h"

namespace mdp::stream {
namespace {

FeedLayout layoutOf(std::string path, std::string query) {
  FeedLayout layout;
  layout.path = std::move(path);
  layout.tokenQuery = std::move(query);
  return layout;
}

TEST(FeedLayoutTest, JoinsTheUrlAndPlacesTheToken) {
  struct Case {
    std::string base;
    FeedLayout layout;
    std::string token;
    std::string url;
  };
  // With a path of its own the base loses just one slash, so a base ending in "//" keeps the
  // other. A path that already has "?v=2" gets "&" before the token's parameter, and the "&"
  // inside "t&u" becomes "%26" so that it cannot start another parameter.
  const std::vector<Case> cases = {
      {"ws://h:8080", {}, "t k", "ws://h:8080/ws?token=t%20k"},
      // The default path keeps the base's slash, as it always did.
      {"ws://h/", {}, "t", "ws://h//ws?token=t"},
      {"ws://h/", layoutOf("/v2/feed", "token"), "t", "ws://h/v2/feed?token=t"},
      {"ws://h//", layoutOf("/v2/feed", "token"), "t", "ws://h//v2/feed?token=t"},
      {"ws://h/gw", layoutOf("/feed?v=2", "access_token"), "t&u",
       "ws://h/gw/feed?v=2&access_token=t%26u"},
      {"ws://h", layoutOf("/ws", "a b"), "t", "ws://h/ws?a%20b=t"},
      {"ws://h", layoutOf("/ws", ""), "t", "ws://h/ws"},
  };
  for (const Case& c : cases) {
    const FeedUrl url = feedUrl(c.base, c.layout, c.token);
    EXPECT_EQ(url.text, c.url) << c.base << " " << c.layout.path;
    const std::string shown = net::escapeQueryValue(c.token);
    // The mask covers the escaped form, "t%26u" rather than "t&u". Without a query parameter there
    // is no range to cut, so both sides are empty.
    const std::string masked =
        c.layout.tokenQuery.empty() ? "" : url.text.substr(url.token.offset, url.token.length);
    EXPECT_EQ(masked, c.layout.tokenQuery.empty() ? "" : shown) << c.url;
  }
}

TEST(FeedLayoutTest, ReadsAHeaderTemplate) {
  // Three blanks before the value and one after it are dropped; line() writes its own single blank
  // after the colon.
  auto bearer = parseTokenHeader("Authorization:   Bearer {token} ");
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->line("abc"), "Authorization: Bearer abc");
  auto bare = parseTokenHeader("X-Feed-Token:{token}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->line("abc"), "X-Feed-Token: abc");

  struct Bad {
    std::string line;
    std::string reason;
  };
  // Each reason is matched in full, so a row refused by the wrong rule fails. "{Token}" shows that
  // the mark is case-sensitive, while "host" shows that handshake names are matched in lower case
  // too.
  const std::vector<Bad> bad = {
      {"Authorization Bearer {token}", "must be \"Name: value\" with {token} in the value"},
      {": {token}", "must be \"Name: value\" with {token} in the value"},
      {"Auth orization: {token}", "header name Auth orization holds a character a name cannot"},
      {"Authorization: Bearer", "must hold {token} exactly once"},
      {"Authorization: {token} {token}", "must hold {token} exactly once"},
      {"Authorization: {Token}", "must hold {token} exactly once"},
      {"X: {token}\r\nHost: evil", "must not hold a control character"},
      {"host: {token}", "header host belongs to the WebSocket handshake"},
      {"Sec-WebSocket-Protocol: {token}",
       "header Sec-WebSocket-Protocol belongs to the WebSocket handshake"},
      {"Content-Length: {token}", "header Content-Length belongs to the WebSocket handshake"},
  };
  for (const Bad& b : bad) {
    auto header = parseTokenHeader(b.line);
    ASSERT_FALSE(header) << b.line;
    EXPECT_EQ(header.error().text(), b.reason) << b.line;
  }
}

TEST(FeedLayoutTest, ControlCharacterInATokenForAHeaderStopsBeforeDialling) {
  FeedLayout layout;
  layout.tokenHeader = parseTokenHeader("Authorization: Bearer {token}").value();
  // Nothing listens on the port: a dial would fail with the connection refused.
  const std::string base = "ws://127.0.0.1:" + std::to_string(net::testing::closedPort());
  // The last view needs its explicit length: built from the literal alone it would end at the NUL
  // and leave a harmless "a".
  for (std::string_view token :
       {std::string_view("a\r\nHost: x"), std::string_view("a\x7f"), std::string_view("a\0b", 3)}) {
    auto conn = connectWebSocket(base, token, nullptr, layout);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), "token holds a control character");
  }
  // In the query the same token is escaped and the dial goes ahead.
  auto queried = connectWebSocket(base, "a\r\n", nullptr, FeedLayout{});
  // This attempt fails as well, but on the refused connection, which proves that the token check
  // did not stop it: the default layout has no token header.
  ASSERT_FALSE(queried);
  EXPECT_NE(queried.error().text().find("connection refused"), std::string::npos);
}

}  // namespace
}  // namespace mdp::stream
