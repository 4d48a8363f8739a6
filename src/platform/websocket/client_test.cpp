/*
 * Drives a Connection over a scripted fake instead of a socket. A test lists the chunks the peer
 * sends, calls readMessage() and then checks the message or error, the exact bytes written back
 * and often the number of reads or writes. This works because the random source is fixed, so the
 * mask of each client frame is known. The last tests cover endpointFor() and the failures dial()
 * reports before it connects.
 */
#include "platform/websocket/client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/testing/fixed_random.h"
#include "platform/net/testing/scripted_conn.h"
#include "platform/websocket/ws_test_util.h"

namespace mdp::websocket {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using testing::serverFrame;

using FakeConn = net::testing::ScriptedConn;
using net::testing::FixedRandom;

// Has to equal the four bytes FixedRandom supplies for a mask, since the expected client frames
// are built from it.
const std::string kMask = "\xa0\xa1\xa2\xa3"s;

// What a client frame with the fixed mask looks like on the wire.
std::string masked(uint8_t b0, std::string_view payload) {
  std::string out(1, static_cast<char>(b0));
  // The high bit marks the payload as masked and the low seven bits hold its length: "beat" gives
  // 0x84. This form works only up to 125 bytes, as 126 and 127 announce a longer length field.
  out += static_cast<char>(0x80 | payload.size());
  out += kMask;
  for (size_t i = 0; i < payload.size(); ++i) {
    // The mask repeats every four bytes. The 'b' of "beat" is 0x62 and goes out as 0x62 ^ 0xa0 =
    // 0xc2.
    out += static_cast<char>(payload[i] ^ kMask[i % 4]);
  }
  return out;
}

struct ClientFixture {
  // Not owned: `conn` owns the fake, so this pointer is valid only while the connection exists.
  FakeConn* fake;
  std::unique_ptr<Connection> conn;
  explicit ClientFixture(std::vector<std::string> chunks, std::string leftover = "") {
    auto f = std::make_unique<FakeConn>();
    // Taken before the move below, which leaves `f` null.
    fake = f.get();
    for (auto& c : chunks) fake->chunks.push_back(std::move(c));
    conn = std::make_unique<Connection>(std::move(f), false, leftover,
                                        std::make_unique<FixedRandom>());
  }
};

TEST(ClientTest, AnswersPingsWithTheSameDataAndSkipsPongs) {
  // The first byte of a frame is the final-fragment bit 0x80 plus the opcode: 0x81 is text, 0x82
  // binary, 0x88 close, 0x89 ping and 0x8a pong. The first chunk holds control frames only, so the
  // loop has to read again to reach "tick".
  ClientFixture t({serverFrame(0x89, "beat") + serverFrame(0x8a, "x"), serverFrame(0x81, "tick")});
  auto msg = t.conn->readMessage(2s);
  ASSERT_TRUE(msg) << msg.error().text();
  EXPECT_EQ(*msg, "tick");
  ASSERT_EQ(t.fake->writes.size(), 1u);
  EXPECT_EQ(t.fake->writes[0], masked(0x8a, "beat"));
}

TEST(ClientTest, ReturnsBufferedMessagesWithoutReading) {
  // Both frames come in as leftover bytes of the handshake, which is why the read count stays at
  // zero.
  ClientFixture t({}, serverFrame(0x81, "a") + serverFrame(0x82, "b"));
  EXPECT_EQ(*t.conn->readMessage(2s), "a");
  EXPECT_EQ(*t.conn->readMessage(2s), "b");
  EXPECT_EQ(t.fake->reads, 0);
}

// Buffered plain frames are taken without I/O, and the views taken before stay valid; a
// control frame stops the run until readMessage() has answered it.
TEST(ClientTest, TakesBufferedPlainMessagesUpToAControlFrame) {
  ClientFixture t({}, serverFrame(0x81, "a") + serverFrame(0x82, "b") + serverFrame(0x89, "p") +
                          serverFrame(0x81, "c"));
  const std::string_view a = *t.conn->readMessage(2s);
  std::string_view b;
  ASSERT_TRUE(t.conn->nextBufferedMessage(b));
  std::string_view none = "unchanged";
  // The ping is next. It is neither consumed nor answered here, and the output argument keeps its
  // value.
  EXPECT_FALSE(t.conn->nextBufferedMessage(none));
  EXPECT_FALSE(t.conn->messageBuffered());
  EXPECT_EQ(none, "unchanged");
  // Checked before the readMessage() below, which ends the validity of earlier views.
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, "b");
  EXPECT_TRUE(t.fake->writes.empty());
  EXPECT_EQ(*t.conn->readMessage(2s), "c");
  ASSERT_EQ(t.fake->writes.size(), 1u);  // the pong
  EXPECT_EQ(t.fake->reads, 0);
}

TEST(ClientTest, EchoesTheCloseCodeWithoutReasonThenStaysFailed) {
  // The payload starts with the code in big-endian order: 0x03e9 is 3 * 256 + 233 = 1001. The
  // "late" frame behind it is already available but must not be returned.
  ClientFixture t({serverFrame(0x88,
                               "\x03\xe9"
                               "going"s) +
                   serverFrame(0x81, "late")});
  auto first = t.conn->readMessage(2s);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "websocket: close 1001 (going away): going");
  ASSERT_EQ(t.fake->writes.size(), 1u);
  EXPECT_EQ(t.fake->writes[0], masked(0x88, "\x03\xe9"s));
  // Remembered so that the second call can be shown to fail from the stored error, with no further
  // read or write.
  const int reads = t.fake->reads;
  auto again = t.conn->readMessage(2s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  EXPECT_EQ(t.fake->reads, reads);
  EXPECT_EQ(t.fake->writes.size(), 1u);
}

TEST(ClientTest, EchoesAnEmptyCloseWithAnEmptyClose) {
  ClientFixture t({serverFrame(0x88, "")});
  auto r = t.conn->readMessage(2s);
  ASSERT_FALSE(r);
  // 1005 stands for a missing code and appears only in the error text; the frame sent back has an
  // empty payload.
  EXPECT_EQ(r.error().text(), "websocket: close 1005 (no status)");
  ASSERT_EQ(t.fake->writes.size(), 1u);
  EXPECT_EQ(t.fake->writes[0], masked(0x88, ""));
}

TEST(ClientTest, AnswersAViolationWithClose1002AndAShortReason) {
  // 0x83 is a final frame with the reserved opcode 3. The valid message in front of it is
  // delivered first, and the violation surfaces only on the next call.
  ClientFixture t({serverFrame(0x81, "ok") + "\x83\x00"s + serverFrame(0x81, "never")});
  EXPECT_EQ(*t.conn->readMessage(2s), "ok");
  auto r = t.conn->readMessage(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "websocket: unknown opcode");
  ASSERT_EQ(t.fake->writes.size(), 1u);
  // 0x03ea is 1002. The reason is the error text without its "websocket: " prefix.
  EXPECT_EQ(t.fake->writes[0], masked(0x88,
                                      "\x03\xea"
                                      "unknown opcode"s));
  auto again = t.conn->readMessage(2s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), r.error());
}

TEST(ClientTest, AFailedReadIsFinalWithoutTouchingTheNetwork) {
  // With no chunks scripted, the fake's read ends in a timeout.
  ClientFixture t({});
  auto r = t.conn->readMessage(10ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);
  // Data that arrives after the failure must not revive the connection, so the read count stays at
  // one.
  t.fake->chunks.push_back(serverFrame(0x81, "too late"));
  auto again = t.conn->readMessage(2s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), r.error());
  EXPECT_EQ(t.fake->reads, 1);
}

TEST(ClientTest, EndOfStreamInsideAFrameIsUnexpected) {
  // The header promises five bytes and two arrive. The literal is split because 'a' and 'b' are
  // hex digits and would be taken into the \x05 escape.
  ClientFixture cut(
      {"\x81\x05"
       "ab"s});
  cut.fake->endError = Error("EOF", ErrorKind::kEof);
  auto r = cut.conn->readMessage(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected EOF");

  // Here the stream ends on a frame boundary, so the error stays a plain EOF.
  ClientFixture clean({serverFrame(0x81, "x")});
  clean.fake->endError = Error("EOF", ErrorKind::kEof);
  EXPECT_TRUE(clean.conn->readMessage(2s));
  auto end = clean.conn->readMessage(2s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), "EOF");
}

TEST(ClientTest, APongThatTimesOutIsIgnoredOtherWriteFailuresAreNot) {
  ClientFixture slow({serverFrame(0x89, "p") + serverFrame(0x81, "m")});
  // Only the kind decides: a timeout lets the message behind the ping through, while the network
  // error below ends the read.
  slow.fake->writeError = Error("write fake: i/o timeout", ErrorKind::kTimeout);
  EXPECT_EQ(*slow.conn->readMessage(2s), "m");

  ClientFixture broken({serverFrame(0x89, "p") + serverFrame(0x81, "m")});
  broken.fake->writeError = Error("write fake: write: broken pipe", ErrorKind::kNetwork);
  auto r = broken.conn->readMessage(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "write fake: write: broken pipe");
}

TEST(ClientTest, AMessageOverTheCapIsAnsweredWithClose1009) {
  // A header announcing one byte more than the cap: nothing of the payload needs to come.
  const uint64_t len = MessageReader::kMaxMessage + 1;
  // 0x82 is a binary frame. A length byte of 0x7f means that the real length follows as 64 bits.
  std::string header = "\x82\x7f"s;
  // Eight bytes, most significant first: the shift goes from 56 down to 0.
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((len >> shift) & 0xFF);
  ClientFixture t({header});
  auto r = t.conn->readMessage(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "websocket: read limit exceeded");
  ASSERT_EQ(t.fake->writes.size(), 1u);
  // 0x03f1 is 1009.
  EXPECT_EQ(t.fake->writes[0], masked(0x88,
                                      "\x03\xf1"
                                      "read limit exceeded"s));
}

TEST(ClientTest, NoControlFrameFollowsOneWhoseWriteFailed) {
  // The first pong's write times out (part of it may be out); the next ping and the close
  // that the violation calls for are not answered.
  ClientFixture t({serverFrame(0x89, "a") + serverFrame(0x89, "b") + "\x83\x00"s});
  t.fake->writeError = Error("write fake: i/o timeout", ErrorKind::kTimeout);
  auto r = t.conn->readMessage(2s);
  ASSERT_FALSE(r);
  // The second ping gets the stored timeout and is passed over, so the loop still reaches the bad
  // frame and reports that error, not the write's.
  EXPECT_EQ(r.error().text(), "websocket: unknown opcode");
  // The refused frames stop before the connection's write, so the fake counts only the first.
  EXPECT_EQ(t.fake->writeCalls, 1);
}

TEST(ClientTest, AnsweringBufferedPingsEndsAtTheReadLimit) {
  std::string pings;
  for (int i = 0; i < 200; ++i) pings += serverFrame(0x89, "p");
  ClientFixture t({pings + serverFrame(0x81, "late")});
  // Answering all 200 pings would take about 2 s. The deadline starts with the wait for the first
  // bytes, so the loop gives up after about five pongs at 10 ms each.
  t.fake->writeDelay = 10ms;
  auto r = t.conn->readMessage(50ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);
  // The loop makes this text itself, in the form of a read timeout, though the time went into
  // writes.
  EXPECT_EQ(r.error().text(), "read fake: i/o timeout");
  EXPECT_LT(t.fake->writeCalls, 100);  // far from answering them all
}

TEST(ClientTest, EndpointOfAUrl) {
  struct Case {
    std::string url;
    bool tls;
    std::string address, serverName;
  };
  // The cases cover scheme case, default and explicit ports, and IPv6 hosts, which keep their
  // brackets in the address but lose them in the server name.
  const Case cases[] = {
      {"WSS://example.com/ws?token=t", true, "example.com:443", "example.com"},
      {"wss://example.com:8443//ws?token=t", true, "example.com:8443", "example.com"},
      {"ws://localhost:8080/ws?token=t", false, "localhost:8080", "localhost"},
      {"Ws://h/ws", false, "h:80", "h"},
      {"ws://[::1]/ws", false, "[::1]:80", "::1"},
      {"wss://[::1]:9443/ws", true, "[::1]:9443", "::1"},
  };
  for (const auto& c : cases) {
    auto url = net::parseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    auto e = endpointFor(*url);
    ASSERT_TRUE(e) << c.url;
    EXPECT_EQ(e->tls, c.tls) << c.url;
    EXPECT_EQ(e->address, c.address) << c.url;
    EXPECT_EQ(e->serverName, c.serverName) << c.url;
  }
}

TEST(ClientTest, DialRejectsBadUrlsBeforeAnyTraffic) {
  struct Case {
    std::string url;
    std::string text;
  };
  // Port 9 on loopback has no listener: reaching the network would give another error.
  const Case cases[] = {
      {"http://127.0.0.1:9/ws?token=t", "malformed ws or wss URL"},
      {"HTTPS://127.0.0.1:9/ws?token=t", "malformed ws or wss URL"},
      {"ws://user@127.0.0.1:9/ws?token=t", "malformed ws or wss URL"},
      {"ws://user:pw@127.0.0.1:9/ws?token=t", "malformed ws or wss URL"},
      {"wss://:9/ws?token=t", "malformed ws or wss URL"},
      {"127.0.0.1:9/ws?token=t",
       "parse \"127.0.0.1:9/ws?token=t\": first path segment in URL "
       "cannot contain colon"},
  };
  for (const auto& c : cases) {
    // No secret is set in these options, so the parser's error shows the whole URL.
    auto conn = dial(c.url, DialOptions{}, std::make_unique<FixedRandom>());
    ASSERT_FALSE(conn) << c.url;
    EXPECT_EQ(conn.error().text(), c.text);
  }
}

TEST(ClientTest, DialMasksTheSecretAndReportsRandomFailure) {
  // The space in the host makes parsing fail, which yields an error text that quotes the URL.
  const std::string base = "ws://bad host/ws?token=";
  DialOptions options;
  // Offset and length of the six bytes of "secret". They show up as five x's, so the mask does not
  // reveal the length.
  options.secret = net::UrlMask{base.size(), 6};
  auto conn = dial(base + "secret", options, std::make_unique<FixedRandom>());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text().find("secret"), std::string::npos);
  EXPECT_NE(conn.error().text().find("token=xxxxx"), std::string::npos);

  // The URL is well formed; the random source, told to fail, stops the dial before any connection
  // is tried.
  auto noRandom = dial("ws://127.0.0.1:9/", DialOptions{}, std::make_unique<FixedRandom>(true));
  ASSERT_FALSE(noRandom);
  EXPECT_EQ(noRandom.error().text(), "crypto/rand: no entropy");
}

}  // namespace
}  // namespace mdp::websocket
