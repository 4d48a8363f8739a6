#include "platform/redis/server_url.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::redis {
namespace {

TEST(ServerUrlTest, ReadsAddressesAndUrls) {
  struct Case {
    std::string text, address;
    bool tls;
    std::string serverName;
    std::optional<std::string> username, password;
    int64_t database;
    std::string shown;
  };
  const Case cases[] = {
      {"localhost:6379", "localhost:6379", false, "", {}, {}, 0, "localhost:6379"},
      {"/run/redis.sock", "/run/redis.sock", false, "", {}, {}, 0, "/run/redis.sock"},
      {"", "", false, "", {}, {}, 0, ""},
      {"http://u:p@h:1", "http://u:p@h:1", false, "", {}, {}, 0, "http://u:p@h:1"},
      {"redis://h", "h:6379", false, "h", {}, {}, 0, "redis://h"},
      {"REDIS://h:7000/", "h:7000", false, "h", {}, {}, 0, "REDIS://h:7000/"},
      {"rediss://ci:s%40cret@cache.example:6380/3", "cache.example:6380", true, "cache.example",
       "ci", "s@cret", 3, "rediss://ci:***@cache.example:6380/3"},
      {"redis://:pw@[::1]:6379/0",
       "[::1]:6379",
       false,
       "::1",
       {},
       "pw",
       0,
       "redis://:***@[::1]:6379/0"},
      {"redis://ci@h", "h:6379", false, "h", "ci", {}, 0, "redis://ci@h"},
      {"redis://u:p:q@r@h", "h:6379", false, "h", "u", "p:q@r", 0, "redis://u:***@h"},
  };
  for (const Case& c : cases) {
    auto s = parseServerUrl(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().text();
    EXPECT_EQ(s->address, c.address) << c.text;
    EXPECT_EQ(s->tls, c.tls) << c.text;
    EXPECT_EQ(s->serverName, c.serverName) << c.text;
    EXPECT_EQ(s->username, c.username) << c.text;
    EXPECT_EQ(s->password, c.password) << c.text;
    EXPECT_EQ(s->database, c.database) << c.text;
    EXPECT_EQ(s->shown, c.shown) << c.text;
    EXPECT_EQ(shownServerText(c.text), c.shown) << c.text;
  }
}

TEST(ServerUrlTest, RefusesUnusableUrlsWithoutShowingThePassword) {
  struct Case {
    std::string text, reason;
  };
  const Case cases[] = {
      {"redis://", "missing host"},
      {"redis://u:topsecret@", "missing host"},
      {"redis://u:topsecret@h:x", "invalid port \":x\" after host"},
      {"redis://u:top%zzsecret@h", "invalid URL escape \"xxxxx\""},
      {"redis://h/x", "invalid database \"x\""},
      {"redis://h/-1", "invalid database \"-1\""},
      {"redis://h/1/2", "invalid database \"1/2\""},
      {"redis://h/99999999999999999999", "invalid database \"99999999999999999999\""},
      {"redis://h/0?timeout=1", "unexpected query or fragment"},
      {"rediss://h#x", "unexpected query or fragment"},
      {"redis://u:top/secret@h", "invalid port \":xxxxx\" after host"},
  };
  for (const Case& c : cases) {
    auto s = parseServerUrl(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text(), c.reason) << c.text;
    EXPECT_EQ(s.error().text().find("secret"), std::string::npos) << c.text;
    EXPECT_EQ(shownServerText(c.text).find("secret"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace mdp::redis
