#include "platform/http_server/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/net/ip.h"
#include "platform/net/tcp.h"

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

// A client that reads a large answer slowly, never idle long enough for the library's own
// time-out, is cut off at the write limit, the answer unfinished, instead of holding its
// connection for as long as it likes.
TEST(ServerTest, CutsOffAnAnswerNotWrittenWithinTheWriteLimit) {
  constexpr size_t kBody = 64 << 20;  // far more than the socket buffers hold
  auto body = std::make_shared<const std::string>(kBody, 'x');
  Limits limits;
  limits.writeTimeout = std::chrono::milliseconds(300);
  auto server = Server::start(
      *parseListenAddress("127.0.0.1:0"),
      [&](std::string_view) {
        return Response{200, "text/plain", body};
      },
      limits);
  ASSERT_TRUE(server) << server.error().text();
  auto conn = net::dialTcp((*server)->address(), net::Deadline::after(std::chrono::seconds(5)));
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE((*conn)->writeAll("GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                                net::Deadline::after(std::chrono::seconds(5))));
  // 64 KiB every 20 ms: the whole answer would take 20 s. Bounded at 400 reads (8 s), enough
  // to drain what the socket buffers held when the server cut off.
  size_t received = 0;
  std::string buf(1 << 16, '\0');
  Error end("still reading", ErrorKind::kTimeout);
  for (int i = 0; i < 400; ++i) {
    auto n = (*conn)->read(buf, net::Deadline::after(std::chrono::seconds(5)));
    if (!n) {
      end = n.error();
      break;
    }
    received += *n;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(end.kind(), ErrorKind::kTimeout) << end.text();
  EXPECT_LT(received, kBody);
}

}  // namespace
}  // namespace mdp::http_server
