#include "stream/stream_connection.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/testing/fixed_random.h"
#include "platform/net/testing/scripted_conn.h"
#include "platform/websocket/client.h"
#include "stream/message_taker_test_util.h"

namespace mdp::stream {
namespace {

using namespace std::chrono_literals;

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
    for (const bool withClock : {true, false})
      for (const size_t batchSize : {size_t{0}, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(::testing::Message()
                     << "one CPU " << oneCpu << ", clock " << withClock << ", batch " << batchSize);
        std::optional<OneCpu> pinned;
        if (oneCpu)
          pinned.emplace();
        auto ws = std::make_unique<websocket::Connection>(
            std::make_unique<net::testing::ScriptedConn>(std::deque<std::string>{
                textFrame("a") + textFrame("b"), textFrame("c") + textFrame("d"), textFrame("e")}),
            false, "", std::make_unique<net::testing::FixedRandom>());
        StreamConnection conn(std::move(ws));
        SteppingClock clock;
        MessageSource& feed = conn.beginCollection(withClock ? &clock : nullptr);
        const std::pair<std::string_view, int64_t> expected[] = {
            {"a", 1}, {"b", 1}, {"c", 2}, {"d", 2}, {"e", 3}};
        testing::MessageTaker taker(feed, batchSize, 1s);
        for (const auto& [text, time] : expected) {
          Result<Message> m = taker.next();
          ASSERT_TRUE(m) << text << ": " << m.error().text();
          EXPECT_EQ(m->text, text);
          EXPECT_EQ(m->readWallNs, withClock ? time : 0) << text;
        }
        EXPECT_FALSE(taker.next());
        conn.endCollection();
      }
  }
}

}  // namespace
}  // namespace mdp::stream
