/*
 * Drives the dialer with a scripted dial function that fails a set number of times and then hands
 * out idle connections. The fixture counts dials and records pauses and diagnostic lines, so the
 * tests can check the retry count, the time limit and the fail-fast cycle by exact numbers. Pauses
 * are recorded rather than slept, which lets five attempts finish well within the default timeout.
 */
#include "platform/redis/dialer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mdp::redis {
namespace {

// A net::Conn that is never used: the dialer only hands connections on (or closes them).
class IdleConn final : public net::Conn {
 public:
  Result<size_t> read(std::span<char>, net::Deadline) override {
    return Error("EOF", ErrorKind::kEof);
  }
  Status writeAll(std::string_view, net::Deadline) override { return Status::success(); }
  void close() override {}
  const std::string& description() const override { return description_; }

 private:
  std::string description_ = "tcp test";
};

struct DialerFixture : ::testing::Test {
  // The counters are atomic because the background thread dials too; the vectors are filled only
  // from open(), on the test's own thread.
  std::atomic<int> dials = 0;
  std::atomic<int> failuresLeft = 0;
  std::vector<std::string> lines;
  std::vector<Duration> sleeps;
  ManualClock clock{1'700'000'000'000'000'000};

  DialerSettings settings() {
    DialerSettings s;
    s.dial = [this](net::Deadline) -> Result<std::unique_ptr<net::Conn>> {
      ++dials;
      // fetch_sub returns the value before the decrement: with 3 set, dials one to three fail and
      // the fourth sees 0 and succeeds.
      if (failuresLeft.fetch_sub(1) > 0) {
        return Error("dial tcp 127.0.0.1:1: connect: connection refused", ErrorKind::kNetwork);
      }
      return std::unique_ptr<net::Conn>(std::make_unique<IdleConn>());
    };
    s.diagnostics = [this](std::string_view l) { lines.emplace_back(l); };
    s.sleep = [this](Duration d) { sleeps.push_back(d); };
    s.wallClock = &clock;
    return s;
  }
};

TEST_F(DialerFixture, SucceedsOnALaterAttemptWithoutALine) {
  failuresLeft = 3;
  Dialer dialer(settings());
  ASSERT_TRUE(dialer.open().ok());
  EXPECT_EQ(dials, 4);
  EXPECT_EQ(sleeps, std::vector<Duration>(3, std::chrono::milliseconds(100)));
  EXPECT_TRUE(lines.empty());
}

TEST_F(DialerFixture, TheTimeLimitEndsTheAttempts) {
  failuresLeft = 100;
  DialerSettings s = settings();
  s.openTimeout = std::chrono::milliseconds(50);  // less than one pause
  Dialer dialer(std::move(s));
  ASSERT_FALSE(dialer.open().ok());
  // Less than 50 ms is left after the first failure, under the 100 ms pause, so the loop shortens
  // the pause and stops at one attempt.
  EXPECT_EQ(dials, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": redis: connection pool: failed to dial after 1 attempts: dial tcp "
                          "127.0.0.1:1: connect: connection refused"),
            std::string::npos)
      << lines[0];
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_LE(sleeps[0], std::chrono::milliseconds(50));
}

TEST_F(DialerFixture, FailsFastAtTheLimitUntilTheBackgroundDialSucceeds) {
  failuresLeft = 2 * 5 + 2;  // two whole openings, then two background tries fail
  DialerSettings s = settings();
  s.failureLimit = 2;
  s.backgroundInterval = std::chrono::milliseconds(10);
  Dialer dialer(std::move(s));
  EXPECT_FALSE(dialer.open().ok());
  EXPECT_FALSE(dialer.failingFast());
  EXPECT_FALSE(dialer.open().ok());
  EXPECT_EQ(lines.size(), 2u);
  // The background thread keeps trying; it succeeds on its third try.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The time bound keeps a background thread that never succeeds from hanging the test.
  while (dialer.failingFast() && std::chrono::steady_clock::now() < until) {
    auto fast = dialer.open();
    ASSERT_FALSE(fast.ok());
    EXPECT_EQ(fast.error().text(), "dial tcp 127.0.0.1:1: connect: connection refused");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(dialer.failingFast());
  // Ten dials from the two openings and three from the background thread; the refused openings in
  // the loop above added none.
  EXPECT_EQ(dials, 13);
  EXPECT_EQ(lines.size(), 2u);  // fail-fast refusals write nothing
  ASSERT_TRUE(dialer.open().ok());
}

}  // namespace
}  // namespace mdp::redis
