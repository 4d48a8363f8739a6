/*
 * Tests the waiting without real peers or real time. The first test checks which errors count as
 * those of a starting peer. The others build a ScriptedPeers, take probes from its scripted method
 * and pass them to run, which calls waitUntilReady with a manual clock and a sleep that merely
 * moves that clock. Attempts, pauses and printed lines are recorded in order, so each test can
 * compare the exact course of the waiting.
 */
#include "driver/wait_ready.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/interrupt.h"

namespace mdp::driver {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// The rows without a cause matter as much as the others: a handshake failure that ends in a reset,
// or a status 500, must not be retried although it resembles an error that is.
TEST(WaitReadyTest, WaitsOutOnlyTheErrorsOfAPeerStillStarting) {
  struct Case {
    Error error;
    std::optional<std::string> cause;
  };
  const Case cases[] = {
      {Error(R"(Get "http://h/s": dial tcp 127.0.0.1:1: connect: connection refused)",
             ErrorKind::kNetwork),
       "connection refused"},
      {Error("read tcp 127.0.0.1:2->127.0.0.1:1: read: connection reset by peer",
             ErrorKind::kNetwork),
       "connection reset"},
      {Error("i/o timeout", ErrorKind::kTimeout), "i/o timeout"},
      {Error(R"(Get "http://h/s": unexpected status 503 Service Unavailable)",
             ErrorKind::kServerReply),
       "HTTP 503"},
      {Error(R"(Get "http://h/s": unexpected status 502)", ErrorKind::kServerReply), "HTTP 502"},
      {Error("LOADING Redis is loading the dataset in memory", ErrorKind::kServerReply), "LOADING"},
      // Not waited out: the run goes on and the stage stops.
      {Error(R"(Get "http://h/s": unexpected status 401 Unauthorized)", ErrorKind::kServerReply),
       std::nullopt},
      {Error(R"(Get "http://h/s": unexpected status 500 Internal Server Error)",
             ErrorKind::kServerReply),
       std::nullopt},
      {Error("WRONGPASS invalid username-password pair or user is disabled.",
             ErrorKind::kServerReply),
       std::nullopt},
      {Error("NOAUTH Authentication required.", ErrorKind::kServerReply), std::nullopt},
      {Error(R"(Get "https://h/s": tls: handshake failure: Connection reset by peer)",
             ErrorKind::kNetwork),
       std::nullopt},
      {Error(R"(Get "https://h/s": x509: certificate signed by unknown authority)",
             ErrorKind::kNetwork),
       std::nullopt},
      {Error("tls: wrong version number", ErrorKind::kProtocol), std::nullopt},
      {Error(R"(Get "http://h/s": dial tcp: lookup nosuch: no such host)", ErrorKind::kNetwork),
       std::nullopt},
      {Error("interrupted", ErrorKind::kInterrupted), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(waitedOutCause(c.error), c.cause) << c.error.text();
}

// Probes that give scripted outcomes, each attempt taking `attemptTime` of a manual clock.
struct ScriptedPeers {
  ManualClock clock;
  // With the default of zero the clock moves in the sleeps alone, so the elapsed times in the
  // lines are plain sums of the pauses.
  Duration attemptTime = milliseconds(0);
  std::vector<Duration> sleeps;
  std::vector<std::string> events;  // "backend", "redis": each attempt, in order
  std::vector<std::string> lines;
  // When set, the sleep still records its duration and moves the clock, but returns false as an
  // interrupted one would.
  bool stopAtSleep = false;

  std::function<Status()> scripted(std::string name, std::deque<std::optional<Error>> outcomes) {
    // The lambda owns its copy of the outcomes and uses up one per call, hence mutable. It also
    // keeps a pointer to this object, which must therefore stay in place while the probe is in
    // use.
    return [this, name, outcomes]() mutable -> Status {
      events.push_back(name);
      clock.advance(attemptTime);
      // An exhausted script answers with success, as does an empty entry, so {kRefused} means one
      // refusal and then an answer.
      if (outcomes.empty())
        return Status::success();
      std::optional<Error> next = outcomes.front();
      outcomes.pop_front();
      if (next)
        return *next;
      return Status::success();
    };
  }

  void run(std::span<const ReadinessProbe> probes, Duration limit) {
    const ReadinessTiming timing{clock, [this](Duration d) {
                                   sleeps.push_back(d);
                                   clock.advance(d);
                                   return !stopAtSleep;
                                 }};
    waitUntilReady(probes, limit, timing, [this](std::string line) { lines.push_back(line); });
  }
};

const Error kRefused("dial tcp 127.0.0.1:1: connect: connection refused", ErrorKind::kNetwork);
const Error kLoading("LOADING Redis is loading the dataset in memory", ErrorKind::kServerReply);

// Six refusals run through the whole backoff table and on into the constant 5 s. The seventh
// backend attempt succeeds, and Redis then needs two.
TEST(WaitReadyTest, BacksOffThenWaitsForRedisOnceTheBackendAnswers) {
  ScriptedPeers peers;
  const ReadinessProbe probes[] = {
      {"the backend",
       peers.scripted("backend", {kRefused, kRefused, kRefused, kRefused, kRefused, kRefused})},
      {"Redis", peers.scripted("redis", {kLoading})},
  };
  peers.run(probes, std::chrono::minutes(1));
  // The last pause is 500 ms again because attempts are counted per probe, while the elapsed time
  // runs on across both.
  EXPECT_THAT(peers.sleeps, ElementsAre(milliseconds(500), milliseconds(1000), milliseconds(2000),
                                        milliseconds(4000), milliseconds(5000), milliseconds(5000),
                                        milliseconds(500)));
  EXPECT_THAT(peers.events, ElementsAre("backend", "backend", "backend", "backend", "backend",
                                        "backend", "backend", "redis", "redis"));
  // One line for each failed attempt: six for the backend and one for Redis. ASSERT stops the test
  // here, before the indexing below could pass the end.
  ASSERT_EQ(peers.lines.size(), 7u);
  EXPECT_EQ(peers.lines[0],
            "   waiting for the backend: connection refused (attempt 1, 0s of 1m0s)");
  // Two pauses lie before the third attempt: 0.5 s + 1 s = 1.5 s.
  EXPECT_EQ(peers.lines[2],
            "   waiting for the backend: connection refused (attempt 3, 1.5s of 1m0s)");
  // The six backend pauses add up: 0.5 + 1 + 2 + 4 + 5 + 5 = 17.5 s.
  EXPECT_EQ(peers.lines[6], "   waiting for Redis: LOADING (attempt 1, 17.5s of 1m0s)");
}

TEST(WaitReadyTest, StartsNoAttemptAtOrAfterTheLimit) {
  ScriptedPeers peers;
  peers.attemptTime = milliseconds(200);
  // Far more refusals than 4 s leaves room for, so the script cannot run out and turn into a
  // success.
  const std::deque<std::optional<Error>> refusedAlways(20, kRefused);
  const ReadinessProbe probes[] = {{"the backend", peers.scripted("backend", refusedAlways)},
                                   {"Redis", peers.scripted("redis", {})}};
  peers.run(probes, std::chrono::seconds(4));
  // Attempts at 0, 0.7 and 1.9 s; the pause after the third reaches the limit and ends
  // the waiting there, without trying Redis.
  EXPECT_THAT(peers.events, ElementsAre("backend", "backend", "backend"));
  // The third pause would be 2 s, but the third attempt ends at 2.1 s, so it is cut to the 1.9 s
  // that remain.
  EXPECT_THAT(peers.sleeps, ElementsAre(milliseconds(500), milliseconds(1000), milliseconds(1900)));
  EXPECT_EQ(peers.lines.back(),
            "   waiting for the backend: connection refused (attempt 3, 2.1s of 4s)");
  // A fresh ManualClock supplies the starting reading, so the test does not depend on its value.
  // The waiting must use exactly the limit, neither stopping early nor running over.
  EXPECT_EQ(peers.clock.monoNowNs() - ManualClock().monoNowNs(),
            std::chrono::nanoseconds(std::chrono::seconds(4)).count());
}

TEST(WaitReadyTest, GoesOnAtOnceOnAnErrorNotWaitedOut) {
  ScriptedPeers peers;
  const Error unauthorized(R"(Get "http://h/s": unexpected status 401 Unauthorized)",
                           ErrorKind::kServerReply);
  const ReadinessProbe probes[] = {{"the backend", peers.scripted("backend", {unauthorized})},
                                   {"Redis", peers.scripted("redis", {})}};
  peers.run(probes, std::chrono::minutes(1));
  // Redis is not tried either: such an error ends the whole waiting, not just the current probe.
  EXPECT_THAT(peers.events, ElementsAre("backend"));
  EXPECT_TRUE(peers.sleeps.empty());
  EXPECT_TRUE(peers.lines.empty());
}

TEST(WaitReadyTest, NoLimitOrAStopRequestEndsTheWaiting) {
  {
    ScriptedPeers peers;
    const ReadinessProbe probes[] = {{"the backend", peers.scripted("backend", {kRefused})}};
    peers.run(probes, Duration::zero());
    // A zero limit returns before the first attempt, so the scripted refusal is never used.
    EXPECT_TRUE(peers.events.empty());
  }
  {
    ScriptedPeers peers;
    peers.stopAtSleep = true;  // the sleep reports a stop request
    const ReadinessProbe probes[] = {{"the backend", peers.scripted("backend", {kRefused})},
                                     {"Redis", peers.scripted("redis", {})}};
    peers.run(probes, std::chrono::minutes(1));
    // The script would let a second backend attempt succeed, so a single event shows that the stop
    // ended the waiting.
    EXPECT_THAT(peers.events, ElementsAre("backend"));
    // The line is printed before the sleep, so the failed attempt is still reported.
    EXPECT_EQ(peers.lines.size(), 1u);
  }
}

}  // namespace
}  // namespace mdp::driver
