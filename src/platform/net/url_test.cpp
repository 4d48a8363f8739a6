#include "platform/net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::net {
namespace {

TEST(UrlTest, SplitsTheParts) {
  struct Case {
    std::string raw, scheme, host, hostname, port, requestUri;
    bool userInfo;
  };
  const Case cases[] = {
      {"ws://localhost:8080/ws?token=abc", "ws", "localhost:8080", "localhost", "8080",
       "/ws?token=abc", false},
      {"WSS://example.com/ws?token=", "wss", "example.com", "example.com", "", "/ws?token=", false},
      {"ws://h:8080//ws?token=t", "ws", "h:8080", "h", "8080", "//ws?token=t", false},
      {"ws://[::1]:9000/ws?token=t", "ws", "[::1]:9000", "::1", "9000", "/ws?token=t", false},
      {"ws://user:pw@h/ws", "ws", "h", "h", "", "/ws", true},
      {"ws://@h/ws", "ws", "h", "h", "", "/ws", true},
      {"ws://h", "ws", "h", "h", "", "/", false},
      {"ws://h/a b/%41?q=a b#frag", "ws", "h", "h", "", "/a%20b/A?q=a b", false},
      {"ws://h/%41/x", "ws", "h", "h", "", "/%41/x", false},
      {"ws://h/?", "ws", "h", "h", "", "/?", false},
      {"http://h:/x", "http", "h:", "h", "", "/x", false},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.raw);
    ASSERT_TRUE(u) << c.raw << ": " << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->host, c.host) << c.raw;
    EXPECT_EQ(u->hostname(), c.hostname) << c.raw;
    EXPECT_EQ(u->port(), c.port) << c.raw;
    EXPECT_EQ(u->requestUri(), c.requestUri) << c.raw;
    EXPECT_EQ(u->hasUserInfo, c.userInfo) << c.raw;
  }
}

TEST(UrlTest, KeepsOpaqueAndFragment) {
  auto u = parseUrl("ws:localhost:8080/ws#a%20b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "ws");
  EXPECT_EQ(u->opaque, "localhost:8080/ws");
  EXPECT_EQ(u->host, "");
  EXPECT_EQ(u->fragment, "a b");
}

TEST(UrlTest, ReportsParseErrors) {
  struct Case {
    std::string raw, text;
  };
  const Case cases[] = {
      {"://h/ws", R"(parse "://h/ws": missing protocol scheme)"},
      {"ws://a b/ws", R"(parse "ws://a b/ws": invalid character " " in host name)"},
      {"ws://h:x8/ws", R"(parse "ws://h:x8/ws": invalid port ":x8" after host)"},
      {"ws://[::1/ws", R"(parse "ws://[::1/ws": missing ']' in host)"},
      {"ws://h/%zz", R"(parse "ws://h/%zz": invalid URL escape "%zz")"},
      {"ws://h/%4", R"(parse "ws://h/%4": invalid URL escape "%4")"},
      {"ws://h/\x01", R"(parse "ws://h/\x01": net/url: invalid control character in URL)"},
      {"1ws:x", R"(parse "1ws:x": first path segment in URL cannot contain colon)"},
      {"ws://a{b@h/", R"(parse "ws://a{b@h/": net/url: invalid userinfo)"},
      {"ws://h/#%zz", R"(parse "ws://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.raw);
    ASSERT_FALSE(u) << c.raw;
    EXPECT_EQ(u.error().text(), c.text);
  }
}

TEST(UrlTest, MasksTheSecretRangeInErrors) {
  // The secret sits in the query; a bad host makes the parse fail.
  const std::string base = "ws://bad host/ws?token=";
  const std::string token = "s3cr%zzet";
  auto u = parseUrl(base + token, UrlMask{base.size(), token.size()});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(),
            R"(parse "ws://bad host/ws?token=xxxxx": invalid character " " in host name)");

  // The secret after a "#" lands in the fragment, whose bad escape quotes a piece of it.
  const std::string base2 = "ws://h#/ws?token=";
  auto f = parseUrl(base2 + token, UrlMask{base2.size(), token.size()});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), R"(parse "ws://h#/ws?token=xxxxx": invalid URL escape "xxxxx")");
  EXPECT_EQ(f.error().text().find("s3cr"), std::string::npos);
}

// A query value goes out escaped only where a query cannot hold the byte or the byte would
// end the value; every other printable ASCII byte, the sub-delimiters, "/" "?" ":" "@" "="
// and "'" included, stays as it is; and the result parses back into the same query.
TEST(UrlTest, EscapesAQueryValueOnlyWhereItMust) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"abc.DEF-123_~", "abc.DEF-123_~"},
      {"!$'()*,;=:@/?", "!$'()*,;=:@/?"},
      {"abc def#frag&x=1+2%", "abc%20def%23frag%26x=1%2B2%25"},
      {"\"<>[\\]^`{|}", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {std::string_view("\x00\x1f\x7f", 3), "%00%1F%7F"},
      {"\xC3\xA9\xFF", "%C3%A9%FF"},  // é and a byte that is not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeQueryValue(c.in), c.out) << c.in;
    auto u = parseUrl("ws://h/ws?token=" + escapeQueryValue(c.in));
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->rawQuery, "token=" + std::string(c.out));
    EXPECT_EQ(u->fragment, "");
  }
}

}  // namespace
}  // namespace mdp::net
