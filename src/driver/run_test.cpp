#include "driver/run.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/net/testing/loopback_server.h"
#include "platform/websocket/handshake.h"

namespace mdp::driver {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The descriptors this process has open.
std::vector<std::string> openDescriptors() {
  std::vector<std::string> fds;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.')
      fds.emplace_back(e->d_name);
  }
  closedir(dir);
  return fds;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends what `fd` has to `buf`; false at its end.
bool receive(int fd, std::string& buf) {
  char chunk[4096];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0)
    return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

// The backend's statistics endpoint: every request on the connection gets the statistics.
void serveStatistics(int fd) {
  const std::string body = R"({"data":{"ticks_received":10,"ticks_processed":9,"ticks_dropped":1,)"
                           R"("avg_latency_ms":0.5,"clients_connected":1,"ohlc_bars_generated":2,)"
                           R"("quotes_distributed":3}})";
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string buf;
  while (receive(fd, buf)) {
    for (size_t end; (end = buf.find("\r\n\r\n")) != std::string::npos;) {
      buf.erase(0, end + 4);
      if (!sendAll(fd, response))
        return;
    }
  }
}

// Redis: HELLO refused (the default protocol stays), PING answered, every list empty.
void serveRedis(int fd) {
  std::string buf;
  while (receive(fd, buf)) {
    // Whole commands only: "*N\r\n" then N times "$len\r\nbytes\r\n".
    for (;;) {
      size_t at = buf.find("\r\n");
      if (at == std::string::npos || buf[0] != '*')
        break;
      const int count = std::stoi(buf.substr(1, at - 1));
      size_t pos = at + 2;
      std::string name;
      bool whole = true;
      for (int i = 0; i < count && whole; ++i) {
        const size_t eol = buf.find("\r\n", pos);
        if (eol == std::string::npos) {
          whole = false;
          break;
        }
        const size_t len = std::stoul(buf.substr(pos + 1, eol - pos - 1));
        if (buf.size() < eol + 2 + len + 2) {
          whole = false;
          break;
        }
        if (i == 0)
          name = buf.substr(eol + 2, len);
        pos = eol + 2 + len + 2;
      }
      if (!whole)
        break;
      buf.erase(0, pos);
      const std::string reply = name == "ping"   ? "+PONG\r\n"
                                : name == "llen" ? ":0\r\n"
                                                 : "-ERR unknown command\r\n";
      if (!sendAll(fd, reply))
        return;
    }
  }
}

// The feed: the handshake, 120 ticks in unmasked text frames, then silence until the
// client goes.
void serveFeed(int fd) {
  std::string buf;
  while (buf.find("\r\n\r\n") == std::string::npos) {
    if (!receive(fd, buf))
      return;
  }
  constexpr std::string_view kKey = "Sec-WebSocket-Key: ";
  const size_t from = buf.find(kKey) + kKey.size();
  const std::string key = buf.substr(from, buf.find("\r\n", from) - from);
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
      websocket::acceptValue(key) + "\r\n\r\n";
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string tick = R"({"type":"market_tick","symbol":"EURUSD","bid":1.1,"ask":1.1001,)"
                           R"("spread":0.0001,"timestamp":)" +
                           std::to_string(nowMs) + R"(,"lp":"LP1"})";
  for (int i = 0; i < 120; ++i) {
    out += '\x81';
    out += static_cast<char>(tick.size());
    out += tick;
  }
  if (!sendAll(fd, out))
    return;
  while (receive(fd, buf)) {
  }
}

struct Outcome {
  RunOutcome outcome;
  std::vector<std::string> out;
  std::vector<std::string> fatal;
};

// One run in a fresh context against fresh loopback peers; `backendUp` false gives the
// backend a port nobody listens on, so that stage 1 stops the run.
Outcome runOnce(bool backendUp) {
  net::testing::LoopbackServer backend(serveStatistics);
  net::testing::LoopbackServer redis(serveRedis);
  net::testing::LoopbackServer feed(serveFeed);
  const std::string backendAddress =
      backendUp ? backend.address() : "127.0.0.1:" + std::to_string(net::testing::closedPort());
  Options options;
  options.backendURL = "http://" + backendAddress;
  options.redisAddr = redis.address();
  options.wsURL = "ws://" + feed.address();
  options.token = "tok";
  options.duration = std::chrono::milliseconds(300);
  options.verbose = true;
  console::CapturingConsole console;
  const SystemClock clock;
  Outcome o;
  {
    RunContext ctx(options, console, clock);
    o.outcome = runTest(ctx);
  }
  o.out = console.outLines;
  o.fatal = console.fatalLines;
  return o;
}

// A run can be made again in the same process: each starts from a fresh context, and what
// one run held is let go of when its context goes, so a second run leaves the same
// descriptors open as the first.
TEST(RunTest, RunsTwiceInOneProcessAndLeavesNothingOpen) {
  http::globalInit();
  for (const bool backendUp : {true, false}) {
    const Outcome first = runOnce(backendUp);
    const std::vector<std::string> afterFirst = openDescriptors();
    const Outcome second = runOnce(backendUp);
    EXPECT_EQ(openDescriptors(), afterFirst) << "backend up: " << backendUp;
    for (const Outcome* o : {&first, &second}) {
      if (backendUp) {
        EXPECT_FALSE(o->outcome.fatalStop);
        EXPECT_EQ(o->outcome.exitStatus, 0);
        EXPECT_THAT(o->out, Contains("Total ticks received: 120"));
        EXPECT_THAT(o->out, Contains("   EURUSD: 0 ticks stored"));
        EXPECT_THAT(o->out, Contains("Total ticks processed by pipeline: 9"));
        EXPECT_THAT(o->out, Contains("Feed Timing"));
        EXPECT_EQ(o->out.back(), "\u2713 TEST PASSED");
        EXPECT_TRUE(o->fatal.empty());
      } else {
        EXPECT_TRUE(o->outcome.fatalStop);
        EXPECT_EQ(o->outcome.exitStatus, 1);
        EXPECT_EQ(o->outcome.fatalText, "Backend health check failed");
        EXPECT_EQ(o->fatal, std::vector<std::string>{"Backend health check failed"});
        EXPECT_EQ(o->out.back(), "1. Checking backend health...");
      }
    }
  }
}

}  // namespace
}  // namespace mdp::driver
