#include "platform/net/redactor.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/url.h"

namespace mdp::net {
namespace {

// One table for the URL password rule and the redactor built from a run's secrets: a row
// masks a URL text the user gave by its structure (kUrl), cleans a text a peer may have
// written (kText), or a line of the tool's form "words: cause" (kLine).
TEST(RedactorTest, MasksUrlsByStructureAndPeerTextsBySubstring) {
  Redactor r;
  r.addSecret("t");                   // a token too short to search for
  r.addSecret("tok3nValue");          // a token
  r.addSecret("log\"in\\pw");         // a login password a JSON body escapes
  r.addSecret("");                    // ignored
  r.addUrl("http://bob:pa%41ss@h");   // decoded on the wire: "paAss"
  r.addUrl("redis://u:ab@r:6379");    // a short URL password
  r.addUrl("http://h:8080/no-user");  // no password: nothing to add

  enum Kind { kUrl, kText, kLine };
  struct Case {
    Kind kind;
    std::string in, out;
  };
  const Case cases[] = {
      // The byte rule.
      {kUrl, "http://u:secret@h:1/p?q#f", "http://u:***@h:1/p?q#f"},
      {kUrl, "https://u:p:q@h", "https://u:***@h"},
      {kUrl, "http://a@b:c@h/", "http://a@b:***@h/"},
      {kUrl, "http://bob:p@:/#? \"%41ss@h:1/x", "http://bob:***@h:1/x"},
      {kUrl, "ws://alice:WsSecret9@127.0.0.1:1", "ws://alice:***@127.0.0.1:1"},
      {kUrl, "redis://u:@h", "redis://u:***@h"},
      {kUrl, "http://h:8080/a@b", "http://h:***@b"},  // errs towards masking
      {kUrl, "http://u@h/p", "http://u@h/p"},
      {kUrl, "http://h/p@x", "http://h/p@x"},
      {kUrl, "u:p@h:6379", "u:p@h:6379"},  // no "//": not a URL
      {kUrl, "/run/redis.sock", "/run/redis.sock"},
      // Peer texts: secrets of 4 bytes or more, in every form a peer may echo them.
      {kText, "-ERR wrong pass for AUTH tok3nValue", "-ERR wrong pass for AUTH xxxxx"},
      {kText, R"(400 {"password":"log\"in\\pw","username":"u"})",
       R"(400 {"password":"xxxxx","username":"u"})"},
      {kText, "user=bob pass=paAss raw=pa%41ss", "user=bob pass=xxxxx raw=xxxxx"},
      {kText, "tok3nValuetok3nValue", "xxxxxxxxxx"},
      // The whole URL as the user gave it, wherever it appears; its short password too.
      {kText, R"(Get "http://bob:pa%41ss@h": EOF)", R"(Get "http://bob:***@h": EOF)"},
      {kText, R"(parse "redis://u:ab@r:6379/x": bad)", R"(parse "redis://u:***@r:6379/x": bad)"},
      // Short secrets are not searched for: the tool's own words stay whole.
      {kText, "Redis connection failed: dial tcp 127.0.0.1:1: connect: connection refused",
       "Redis connection failed: dial tcp 127.0.0.1:1: connect: connection refused"},
      {kText, "about tables", "about tables"},
      // The tool's own words in front of a cause are never masked, even by a long secret.
      {kLine, "tok3nValue failed: tok3nValue", "tok3nValue failed: xxxxx"},
      {kLine, "Backend health check failed tok3nValue", "Backend health check failed tok3nValue"},
      {kLine, "http://bob:pa%41ss@h", "http://bob:***@h"},
  };
  for (const Case& c : cases) {
    const std::string out = c.kind == kUrl    ? Redactor::url(c.in)
                            : c.kind == kText ? r.text(c.in)
                                              : r.line(c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The URL parser gives its reason apart from the URL, with the secret range masked in
// any piece of the URL it quotes.
TEST(RedactorTest, ParserReasonComesWithoutTheUrl) {
  const std::string raw = "redis://u:p%zz@h:1";
  auto u = parseUrlReason(raw, urlPasswordRange(raw).value());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), R"(invalid URL escape "xxxxx")");
}

}  // namespace
}  // namespace mdp::net
