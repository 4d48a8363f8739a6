#include "stream/stream_connection.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "platform/net/random.h"
#include "platform/net/tcp.h"
#include "platform/websocket/client.h"

namespace mdp::stream {
namespace {

using namespace std::chrono_literals;

// Hands out scripted chunks, one per read, then the end of the stream; never waits.
class ChunkConn final : public net::Conn {
 public:
  explicit ChunkConn(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<size_t> read(std::span<char> into, net::Deadline) override {
    if (chunks_.empty())
      return Error("EOF", ErrorKind::kEof);
    std::string& c = chunks_.front();
    const size_t n = std::min(c.size(), into.size());
    std::memcpy(into.data(), c.data(), n);
    c.erase(0, n);
    if (c.empty())
      chunks_.pop_front();
    return n;
  }
  Status writeAll(std::string_view, net::Deadline) override { return Status::success(); }
  void close() override {}
  const std::string& description() const override { return description_; }

 private:
  std::deque<std::string> chunks_;
  std::string description_ = "chunks";
};

class NoRandom final : public net::RandomSource {
 public:
  Status fill(std::span<uint8_t> out) override {
    std::memset(out.data(), 0, out.size());
    return Status::success();
  }
};

// A wall clock that moves one nanosecond at each reading, from any thread.
class SteppingClock final : public Clock {
 public:
  int64_t wallNowNs() const override { return ++wall_; }
  int64_t monoNowNs() const override { return 0; }

 private:
  mutable std::atomic<int64_t> wall_{0};
};

// Keeps the calling thread on one CPU while it lives, so that the connection reads
// directly, as on a one-CPU machine; the old mask comes back at the end.
class OneCpu {
 public:
  OneCpu() {
    CPU_ZERO(&old_);
    sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &old_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof old_, &old_); }

 private:
  cpu_set_t old_;
};

std::string textFrame(std::string_view payload) {
  std::string out = {'\x81', static_cast<char>(payload.size())};
  out.append(payload);
  return out;
}

// Each message carries the time noted after the network read that brought it, whether the
// loop reads the connection itself (one CPU) or through the read-ahead; none without a
// clock.
TEST(StreamConnectionTest, MessagesCarryTheTimeOfTheReadThatBroughtThem) {
  for (const bool oneCpu : {true, false}) {
    for (const bool withClock : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "one CPU " << oneCpu << ", clock " << withClock);
      std::optional<OneCpu> pinned;
      if (oneCpu)
        pinned.emplace();
      auto ws = std::make_unique<websocket::Connection>(
          std::make_unique<ChunkConn>(std::deque<std::string>{
              textFrame("a") + textFrame("b"), textFrame("c") + textFrame("d"), textFrame("e")}),
          false, "", std::make_unique<NoRandom>());
      StreamConnection conn(std::move(ws));
      SteppingClock clock;
      SteadyTimer period(10s);
      MessageSource& feed = conn.beginCollection(withClock ? &clock : nullptr, period);
      const std::pair<std::string_view, int64_t> expected[] = {
          {"a", 1}, {"b", 1}, {"c", 2}, {"d", 2}, {"e", 3}};
      for (const auto& [text, time] : expected) {
        Result<Message> m = feed.nextMessage(1s);
        ASSERT_TRUE(m) << text << ": " << m.error().text();
        EXPECT_EQ(m->text, text);
        EXPECT_EQ(m->readWallNs, withClock ? time : 0) << text;
      }
      EXPECT_FALSE(feed.nextMessage(1s));
      conn.endCollection();
    }
  }
}

}  // namespace
}  // namespace mdp::stream
