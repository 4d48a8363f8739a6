#include "platform/http_server/server.h"

#include <gtest/gtest.h>

#include "platform/net/ip.h"

namespace mdp::http_server {
namespace {

TEST(ParseListenAddressTest, TakesEveryInterfaceOrAnIpLiteralWithAPort) {
  struct Case {
    std::string_view text;
    bool any;
    std::string_view ip;  // empty: every interface
    uint16_t port;
  };
  for (const Case& c : {Case{":9464", true, "", 9464}, Case{"127.0.0.1:0", false, "127.0.0.1", 0},
                        Case{"[::1]:9464", false, "::1", 9464}}) {
    auto got = parseListenAddress(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->any, c.any) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
    if (!c.ip.empty()) {
      EXPECT_EQ(got->ip, net::parseIpLiteral(c.ip)->bytes) << c.text;
    }
  }
}

TEST(ParseListenAddressTest, RefusesNamesBracketsMisusedAndBadPorts) {
  for (const auto& [text, reason] :
       {std::pair{"9464", "missing port: want :PORT, HOST:PORT or [IPv6]:PORT"},
        std::pair{"localhost:9464", "not an IP address: localhost"},
        std::pair{"::1:9464", "not an IP address: ::1"},
        std::pair{"[127.0.0.1]:9464", "not an IP address: 127.0.0.1"},
        std::pair{"127.0.0.1:", "invalid port "},
        std::pair{"127.0.0.1:65536", "invalid port 65536"}, std::pair{":-1", "invalid port -1"},
        std::pair{":80x", "invalid port 80x"}}) {
    auto got = parseListenAddress(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text(), reason) << text;
  }
}

}  // namespace
}  // namespace mdp::http_server
