/*
 * Checks what becomes of a request URL's text: the user part dropped or masked, the host as it
 * goes on the wire, and the port in effect. A parsed URL goes through wireHost, whose hostPort
 * transportUrl then writes into the raw text in place of the old host and user part.
 */
#include "platform/http/request_url.h"

#include <gtest/gtest.h>

namespace mdp::http {
namespace {

TEST(RequestUrlTest, UserPartDropped) {
  struct Case {
    const char* raw;
    const char* withoutUser;
  };
  // The user part ends at the last @ before the path: a@b:c@h leaves h, while the @ in /p@x
  // belongs to the path and stays.
  const Case cases[] = {
      {"http://u:secret@h:1/p?q#f", "http://h:1/p?q#f"},
      {"http://u@h/p", "http://h/p"},
      {"https://u:p:q@h", "https://h"},
      {"http://h/p@x", "http://h/p@x"},
      {"http://a@b:c@h/", "http://h/"},
      {"/relative", "/relative"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlWithoutUserinfo(c.raw), c.withoutUser) << c.raw;
}

TEST(RequestUrlTest, ParseErrorsShowTheRedactedUrl) {
  auto r = parseRequestUrl("http://u:secret@h:x/p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "parse \"http://u:***@h:x/p\": invalid port \":x\" after host");
  // The password is found by the one byte rule, also where the parser stops short of it.
  auto s = parseRequestUrl("http://u:p/s#?@h:x/p");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), R"(parse "http://u:***@h:x/p": invalid port ":xxxxx" after host)");
  auto c = parseRequestUrl("127.0.0.1:8080/api");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(),
            "parse \"127.0.0.1:8080/api\": first path segment in URL cannot contain colon");
}

TEST(RequestUrlTest, WireFormOfTheHost) {
  // The c is spelled \x63 because a hex escape takes every hex digit after it, so a plain c would
  // be read as part of \xbc.
  const auto idn = wireHost(parseRequestUrl("http://u:p@b\xc3\xbc\x63her.test:81/x?q").value());
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->name, "xn--bcher-kva.test");
  EXPECT_EQ(idn->hostPort, "xn--bcher-kva.test:81");
  EXPECT_EQ(transportUrl("http://u:p@b\xc3\xbc\x63her.test:81/x?q", idn->hostPort),
            "http://xn--bcher-kva.test:81/x?q");
  const auto v6 = wireHost(parseRequestUrl("http://[::1]:/x").value());
  EXPECT_EQ(v6->hostPort, "[::1]");
  EXPECT_EQ(transportUrl("http://[::1]:/x", v6->hostPort), "http://[::1]/x");
  // Two zero width joiners in a label pass the parser, and it is wireHost that refuses them.
  EXPECT_FALSE(wireHost(parseRequestUrl("http://a\xe2\x80\x8d\xe2\x80\x8d.test/").value()));
}

TEST(RequestUrlTest, EffectivePortFollowsTheScheme) {
  EXPECT_EQ(effectivePort(parseRequestUrl("http://h/").value()), "80");
  EXPECT_EQ(effectivePort(parseRequestUrl("https://h/").value()), "443");
  EXPECT_EQ(effectivePort(parseRequestUrl("https://h:8443/").value()), "8443");
}

}  // namespace
}  // namespace mdp::http
