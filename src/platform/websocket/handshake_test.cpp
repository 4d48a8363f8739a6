/*
 * Checks the handshake text in both directions: the exact request bytes, and the verdict on a
 * range of server answers. Nothing touches a network; responses are string literals or come from
 * response(). The key and accept constants form a matching pair, so the table cases can vary one
 * header at a time while the rest of the answer stays valid.
 */
#include "platform/websocket/handshake.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::websocket {
namespace {

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";  // RFC 6455 §1.3
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(HandshakeTest, KeyAndAcceptValue) {
  // The ASCII bytes of "the sample nonce", whose base64 form is kKey.
  const std::array<uint8_t, 16> nonce = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                                         'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  EXPECT_EQ(handshakeKey(nonce), kKey);
  EXPECT_EQ(acceptValue(kKey), kAccept);
}

TEST(HandshakeTest, RequestHasExactlyTheseLinesInOrder) {
  // The doubled slash and the unescaped blank must reach the request line unchanged.
  auto url = net::parseUrl("ws://localhost:8080//ws?token=a b");
  ASSERT_TRUE(url);
  EXPECT_EQ(upgradeRequest(*url, kKey, "agent/1.0"),
            "GET //ws?token=a b HTTP/1.1\r\n"
            "Host: localhost:8080\r\n"
            "User-Agent: agent/1.0\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Upgrade: websocket\r\n"
            "\r\n");
  // The host keeps its capitals, gets no port because the URL has none, and the query keeps its
  // empty value.
  auto noPort = net::parseUrl("WSS://Example.COM/ws?token=");
  ASSERT_TRUE(noPort);
  const std::string req = upgradeRequest(*noPort, kKey, "a");
  EXPECT_EQ(req.substr(0, req.find("\r\nUser-Agent")),
            "GET /ws?token= HTTP/1.1\r\nHost: Example.COM");
}

TEST(HandshakeTest, ExtraHeaderComesLastBeforeTheEmptyLine) {
  auto url = net::parseUrl("ws://h/feed");
  ASSERT_TRUE(url);
  const std::string req = upgradeRequest(*url, kKey, "a", "Authorization: Bearer t0k");
  // The search includes the colon, so it skips the word in "Connection: Upgrade" and lands on the
  // Upgrade header itself.
  EXPECT_EQ(req.substr(req.find("Upgrade:")),
            "Upgrade: websocket\r\nAuthorization: Bearer t0k\r\n\r\n");
}

TEST(HandshakeTest, OwnsTheHeadersItWritesOrChecks) {
  // The bare "Sec-WebSocket-" shows that the prefix alone is enough to match.
  for (std::string_view owned : {"Host", "host", "CONNECTION", "Upgrade", "content-length",
                                 "Sec-WebSocket-Key", "sec-websocket-protocol", "Sec-WebSocket-"}) {
    EXPECT_TRUE(handshakeOwnsHeader(owned)) << owned;
  }
  // "Hostname" and "Sec-Fetch-Mode" begin like owned names but must stay available to callers.
  for (std::string_view free : {"Authorization", "X-Token", "Hostname", "Sec-Fetch-Mode"}) {
    EXPECT_FALSE(handshakeOwnsHeader(free)) << free;
  }
}

TEST(HandshakeTest, FindsTheEndOfTheHead) {
  // 15 + 2 for the status line, 4 + 2 for the header and 2 for the empty line make 25; "rest" is
  // not counted. With bare LF the sum is 16 + 5 + 1 = 22.
  EXPECT_EQ(responseHeadLength("HTTP/1.1 101 OK\r\nA: b\r\n\r\nrest"), 25u);
  EXPECT_EQ(responseHeadLength("HTTP/1.1 101 OK\nA: b\n\nrest"), 22u);
  // The empty line still lacks its LF, so the head is incomplete.
  EXPECT_EQ(responseHeadLength("HTTP/1.1 101 OK\r\nA: b\r\n\r"), 0u);
  // The CR LF here ends the header line; the empty line has not begun.
  EXPECT_EQ(responseHeadLength("HTTP/1.1 101 OK\r\nA: b\r\n"), 0u);
}

// Each line in `headers` must bring its own CR LF, because the final one added here forms the
// empty line.
std::string response(const std::string& status, const std::string& headers) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n";
}

TEST(HandshakeTest, ChecksTheAnswer) {
  const std::string good = std::string("Upgrade: websocket\r\nConnection: Upgrade\r\n") +
                           "Sec-WebSocket-Accept: " + kAccept + "\r\n";
  // The valid accept line alone, for cases that alter or leave out Upgrade or Connection. Those
  // then fail, or pass, because of the header under test.
  const std::string accept = std::string("Sec-WebSocket-Accept: ") + kAccept + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string error;  // empty: accepted
    bool compression = false;
  };
  // The cases cover acceptance, each failing check and compression. The quoted "1,2" in an
  // unrelated extension checks that its comma does not split the list, and the entry after it has
  // its parameters in the other order with one extra. "Upgrade not a token list" has the right
  // word followed by a parameter, which must not match.
  const Case cases[] = {
      {"plain", response("101 Switching Protocols", good), ""},
      {"tokens in lists, any case",
       response("101 x", "upgrade: foo, WebSocket\r\nCONNECTION: keep-alive, UPGRADE\r\n" + accept),
       ""},
      {"LF line ends",
       "HTTP/1.1 101 x\nUpgrade: websocket\nConnection: upgrade\n"
       "Sec-WebSocket-Accept: " +
           std::string(kAccept) + "\n\n",
       ""},
      {"status 401", response("401 Unauthorized", good), "websocket: bad handshake"},
      {"status 200", response("200 OK", good), "websocket: bad handshake"},
      {"wrong accept",
       response("101 x",
                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: xyz=\r\n"),
       "websocket: bad handshake"},
      {"missing accept", response("101 x", "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       "websocket: bad handshake"},
      {"missing Upgrade", response("101 x", "Connection: Upgrade\r\n" + accept),
       "websocket: bad handshake"},
      {"missing Connection", response("101 x", "Upgrade: websocket\r\n" + accept),
       "websocket: bad handshake"},
      {"Upgrade not a token list",
       response("101 x",
                "Upgrade: websocket;v=1\r\n"
                "Connection: Upgrade\r\n" +
                    accept),
       "websocket: bad handshake"},
      {"compression accepted",
       response("101 x", good + "Sec-WebSocket-Extensions: permessage-deflate; "
                                "server_no_context_takeover; client_no_context_takeover\r\n"),
       "", true},
      {"other extensions ignored",
       response("101 x", good + "Sec-WebSocket-Extensions: x-foo; a=\"1,2\", "
                                "permessage-deflate;client_no_context_takeover;"
                                "server_no_context_takeover;server_max_window_bits=10\r\n"),
       "", true},
      {"compression without client_no_context_takeover",
       response("101 x", good + "Sec-WebSocket-Extensions: permessage-deflate; "
                                "server_no_context_takeover\r\n"),
       "websocket: invalid compression negotiation"},
      {"compression without server_no_context_takeover",
       response("101 x", good + "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
       "websocket: invalid compression negotiation"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response \"SSH-2.0-OpenSSH\""},
  };
  for (const auto& c : cases) {
    auto answer = checkUpgradeResponse(c.head, kKey);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the answer. The streamed
      // error text is evaluated only when the assertion fails.
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->compression, c.compression) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      // Compares the text alone, so the 401 and 200 cases expect the same words as a missing
      // header, without the status number.
      EXPECT_EQ(answer.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace mdp::websocket
