/*
 * Runs the stream-socket layer against real sockets on the loopback interface and checks results,
 * exact error texts and error kinds. A listening socket completes connects into its backlog before
 * accept() is called, so a test can dial first and play both ends from one thread; helper threads
 * serve only to interrupt a wait under way. The stop request is state shared by the whole process,
 * so the test that raises it clears it before each case and at the end.
 */
#include "platform/net/tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/interrupt.h"
#include "platform/net/lookup.h"
#include "platform/net/testing/loopback_server.h"
#include "platform/net/tls.h"

namespace mdp::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Collects bytes until the peer ends the stream. Any other error fails the test but still returns
// what had arrived. Each read gets its own 2 s limit, so the limit bounds a silence, not the whole
// transfer.
std::string readAll(Conn& conn) {
  std::string got;
  // Smaller than the longest text sent, so "hello, world" (12 bytes) takes at least two reads,
  // such as 7 and 5, before the one that reports the end.
  char buf[7];
  for (;;) {
    auto n = conn.read(buf, Deadline::after(2s));
    if (!n) {
      EXPECT_EQ(n.error().kind(), ErrorKind::kEof) << n.error().text();
      EXPECT_EQ(n.error().text(), "EOF");
      return got;
    }
    got.append(buf, *n);
  }
}

TEST(TcpTest, ConnectsWritesAndReadsUntilEof) {
  LoopbackServer l;
  auto conn = dialTcp(l.address(), Deadline::after(2s));
  ASSERT_TRUE(conn) << conn.error().text();
  const int peer = l.accept();
  ASSERT_TRUE((*conn)->writeAll("ping", Deadline::none()));
  char buf[16];
  // Taking "ping" off the peer's socket also matters for the close below: on Linux, closing with
  // unread input sends a reset, which the client could see in place of a clean EOF.
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
  ASSERT_EQ(::send(peer, "hello, world", 12, 0), 12);
  ::close(peer);
  EXPECT_EQ(readAll(**conn), "hello, world");
  EXPECT_TRUE((*conn)->setKeepAlive(15s));
  // The kernel picks the client's port, so only the text before it and the remote address after
  // the arrow can be compared.
  EXPECT_EQ((*conn)->description().rfind("tcp 127.0.0.1:", 0), 0u);
  EXPECT_NE((*conn)->description().find("->" + l.address()), std::string::npos);
}

TEST(TcpTest, RefusedConnectionNamesTheAddress) {
  const int port = testing::closedPort();
  auto conn = dialTcp("127.0.0.1:" + std::to_string(port), Deadline::after(2s));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  EXPECT_EQ(conn.error().kind(), ErrorKind::kNetwork);
}

TEST(TcpTest, DialErrorsBeforeConnecting) {
  struct Case {
    std::string address;
    std::string text;
  };
  // The first address is well formed and fails in the lookup, since the top-level name "invalid"
  // is reserved and never resolves. The others have no valid host:port form: no port, an unclosed
  // bracket, and two colons without brackets.
  const Case cases[] = {
      {"nosuch.invalid:80", "dial tcp: lookup nosuch.invalid: no such host"},
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"[::1:80", "dial tcp: address [::1:80: missing ']' in address"},
      {"a:b:80", "dial tcp: address a:b:80: too many colons in address"},
  };
  for (const auto& c : cases) {
    auto conn = dialTcp(c.address, Deadline::after(2s));
    ASSERT_FALSE(conn) << c.address;
    EXPECT_EQ(conn.error().text(), c.text);
    EXPECT_EQ(conn.error().kind(), ErrorKind::kNetwork);
  }
}

TEST(TcpTest, DialWithPassedDeadlineTimesOut) {
  LoopbackServer l;
  // One nanosecond in the past, with a server that is listening, so nothing but the deadline can
  // make this dial fail.
  auto conn = dialTcp(l.address(), Deadline::at(monotonicNowNs() - 1));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(), "dial tcp " + l.address() + ": i/o timeout");
  EXPECT_EQ(conn.error().kind(), ErrorKind::kTimeout);
}

TEST(TcpTest, ReadWaitsUntilDeadlineThenTimesOut) {
  LoopbackServer l;
  auto conn = dialTcp(l.address(), Deadline::after(2s));
  ASSERT_TRUE(conn);
  const int64_t start = monotonicNowNs();
  char buf[8];
  auto n = (*conn)->read(buf, Deadline::after(200ms));
  const int64_t waited = monotonicNowNs() - start;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(n.error().text(), "read " + (*conn)->description() + ": i/o timeout");
  // The lower bound leaves 10 ms of slack under the 200 ms limit; the upper one is wide so that a
  // loaded machine does not fail the test.
  EXPECT_GE(waited, 190'000'000);
  EXPECT_LT(waited, 2'000'000'000);
}

// Another thread ends a read that waits with no deadline; the stream reads as ended from
// then on, the peer sees nothing, and writing still works.
TEST(TcpTest, InterruptEndsAWaitingReadFromAnotherThread) {
  LoopbackServer l;
  auto conn = dialTcp(l.address(), Deadline::after(2s));
  ASSERT_TRUE(conn);
  const int peer = l.accept();
  std::thread interrupter([&] {
    // Gives the main thread time to block in read(). Should the interrupt come first, the read
    // still has to fail, because an interruption lasts.
    std::this_thread::sleep_for(100ms);
    (*conn)->interruptReads();
  });
  char buf[8];
  auto n = (*conn)->read(buf, Deadline::none());
  interrupter.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "EOF");
  // Has no deadline either, so it would hang here if the interruption ended only the one read.
  EXPECT_FALSE((*conn)->read(buf, Deadline::none()));
  ASSERT_TRUE((*conn)->writeAll("after", Deadline::after(2s)));
  char got[8];
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 5);
  // With the five bytes of "after" consumed, an ended stream would give 0 here; -1 means that the
  // stream is open with nothing queued.
  EXPECT_EQ(::recv(peer, got, sizeof got, MSG_DONTWAIT), -1);  // no end of stream sent
  ::close(peer);
}

TEST(TcpTest, WriteToAPeerThatDoesNotReadTimesOut) {
  LoopbackServer l;
  auto conn = dialTcp(l.address(), Deadline::after(2s));
  ASSERT_TRUE(conn);
  // 64 MiB is meant to exceed what the socket buffers of both ends hold together. The peer's
  // kernel takes bytes even though nobody accepts, so a small write would succeed.
  const std::string big(64 << 20, 'x');
  auto ok = (*conn)->writeAll(big, Deadline::after(300ms));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(ok.error().text(), "write " + (*conn)->description() + ": i/o timeout");
}

TEST(TcpTest, ClosedConnectionFailsReadsAndWrites) {
  LoopbackServer l;
  auto conn = dialTcp(l.address(), Deadline::after(2s));
  ASSERT_TRUE(conn);
  (*conn)->close();
  (*conn)->close();
  char buf[4];
  // Both calls have no deadline, so they must fail on the closed state itself and not by running
  // out of time.
  EXPECT_FALSE((*conn)->read(buf, Deadline::none()));
  EXPECT_FALSE((*conn)->writeAll("x", Deadline::none()));
}

TEST(TcpTest, UnixSocketDialAndMissingPath) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/mdp-net-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/s";
  const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // copy() adds no terminator; the zeroed sockaddr_un supplies it. The path has 21 characters,
  // well within sun_path.
  path.copy(sa.sun_path, path.size());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);

  auto conn = dialUnix(path, Deadline::after(2s));
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->description(), "unix @->" + path);
  const int peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  ::close(peer);
  EXPECT_EQ(readAll(**conn), "abc");

  auto missing = dialUnix(path + "x", Deadline::after(2s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "dial unix " + path + "x: connect: no such file or directory");
  ::close(lfd);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

TEST(TcpTest, SplitsAndJoinsHostPort) {
  auto v6 = splitHostPort("[::1]:6379");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "6379");
  EXPECT_EQ(joinHostPort(v6->host, v6->port), "[::1]:6379");
  // The port stays text: a service name passes through the split without becoming a number.
  auto v4 = splitHostPort("localhost:http");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host, "localhost");
  EXPECT_EQ(v4->port, "http");
  EXPECT_EQ(joinHostPort("h", "80"), "h:80");
}

// A listening socket whose backlog is full: a further connect gets no answer to its SYN
// and waits. Returns the listener and the connection that fills the backlog.
struct FullBacklog {
  int listener = -1;
  std::unique_ptr<SocketConn> filler;
  std::string address;

  FullBacklog() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // On Linux a backlog of 0 still admits one finished connection, which is the place the filler
    // takes. The port in `sa` is 0, so the kernel chooses one and getsockname reads it back.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener, 0) != 0)
      ADD_FAILURE() << "listen";
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    auto first = dialTcp(address, Deadline::after(2s));
    if (first)
      filler = std::move(*first);
  }
  ~FullBacklog() { ::close(listener); }
};

// Every wait of the socket layer ends with kInterrupted soon after a stop request, long
// before its own 30 s limit; the text names the operation as a failure would.
TEST(TcpTest, AStopRequestCutsEveryKindOfWaitShort) {
  struct Case {
    const char* name;
    std::function<Error()> wait;  // the failure the wait ended with
    std::string textStart;
  };
  LoopbackServer silent;  // accepts (in the backlog) and never answers
  FullBacklog full;
  // One absolute point shared by all cases, not 30 s for each.
  const Deadline limit = Deadline::after(30s);
  const Case cases[] = {
      {"read",
       [&] {
         auto conn = dialTcp(silent.address(), limit);
         char buf[8];
         return conn ? (*conn)->read(buf, limit).error() : conn.error();
       },
       "read tcp 127.0.0.1:"},
      {"write",
       [&] {
         auto conn = dialTcp(silent.address(), limit);
         const std::string chunk(1 << 20, 'x');
         // Writes go through until the buffers fill, then one blocks and the stop ends it. The
         // count keeps the loop finite if the data keeps being taken.
         for (int i = 0; conn && i < 1000; ++i) {
           if (Status s = (*conn)->writeAll(chunk, limit); !s)
             return s.error();
         }
         return Error("wrote 1 GB into a silent peer");
       },
       "write tcp 127.0.0.1:"},
      {"connect", [&] { return dialTcp(full.address, limit).error(); },
       "dial tcp " + full.address + ": interrupted"},
      {"lookup",
       [&] {
         auto stalled = [](const std::string&, const std::string&) {
           // Far longer than the 50 ms before the stop, so an answer would mean that the stop did
           // not cut the lookup short.
           std::this_thread::sleep_for(2s);
           return LookupAnswer{};
         };
         if (lookupUntil("stalled.test", "80", limit, stalled).has_value())
           return Error("answered");
         // lookupUntil gives no error object, only an empty result, so the kind is derived from
         // whether a stop was requested.
         return Error("nullopt",
                      interrupt::requested() ? ErrorKind::kInterrupted : ErrorKind::kTimeout);
       },
       "nullopt"},
      {"tls handshake",
       [&] {
         auto conn = dialTcp(silent.address(), limit);
         if (!conn)
           return conn.error();
         // The server never answers, so the handshake stalls waiting for its reply and the error
         // is that of a socket read.
         auto tls = tlsClient(std::move(*conn), "localhost", limit, nullptr);
         return tls ? Error("handshake done") : tls.error();
       },
       "read tcp 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    // A request stays set until it is reset, and would end the next case's wait before it began.
    // The reset comes before the new stopper starts, so it cannot erase that thread's request.
    interrupt::resetForTest();
    std::thread stopper([] {
      std::this_thread::sleep_for(50ms);
      interrupt::requestStop(SIGTERM);
    });
    const Error e = c.wait();
    // Joined before the next reset, so a late request cannot leak into the following case.
    stopper.join();
    EXPECT_EQ(e.kind(), ErrorKind::kInterrupted) << c.name << ": " << e.text();
    EXPECT_EQ(e.text().rfind(c.textStart, 0), 0u) << c.name << ": " << e.text();
    // A start ending in a colon stops short of a port known only at run time, so the cause is
    // checked at the end of the text. The connect case already spells out its whole text, and the
    // lookup text has no such ending.
    if (c.textStart.back() == ':') {
      EXPECT_TRUE(e.text().ends_with(": interrupted")) << c.name << ": " << e.text();
    }
  }
  interrupt::resetForTest();
}

}  // namespace
}  // namespace mdp::net
