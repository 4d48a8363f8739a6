#include "report/verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mdp::report {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string_view> codes(const Verdict& v) {
  std::vector<std::string_view> out;
  for (const Reason& r : v.reasons) out.push_back(r.code);
  return out;
}

stream::TestStats counters(int64_t received, int64_t valid, int64_t invalid) {
  stream::TestStats s;
  s.TicksReceived = received;
  s.TicksValid = valid;
  s.TicksInvalid = invalid;
  return s;
}

TEST(VerdictTest, CounterBoundariesAndReasons) {
  constexpr std::string_view kShort = "insufficient_data";
  constexpr std::string_view kInvalid = "too_many_invalid";
  const struct {
    int64_t received, valid, invalid;
    bool passed;
    std::vector<std::string_view> reasons;
  } cases[] = {
      {101, 96, 5, true, {}},
      {100, 100, 0, false, {kShort}},
      {100, 94, 6, false, {kShort, kInvalid}},
      {101, 95, 6, false, {kInvalid}},
      {99, 99, 0, false, {kShort}},
      {1000, 996, 4, true, {}},
      {1000, 96, 904, false, {kInvalid}},
      {0, 0, 0, false, {kShort}},
  };
  const FeedSummary feed;
  for (const auto& c : cases) {
    const stream::TestStats s = counters(c.received, c.valid, c.invalid);
    const Verdict v = decideVerdict({s, feed, {}, std::nullopt});
    EXPECT_EQ(v.passed(), c.passed) << c.received << "/" << c.valid << "/" << c.invalid;
    EXPECT_EQ(verdictText(v), c.passed ? "PASS" : "FAIL");
    EXPECT_THAT(codes(v), ElementsAreArray(c.reasons)) << c.received << "/" << c.invalid;
  }
  const stream::TestStats s = counters(50, 40, 10);
  const Verdict v = decideVerdict({s, feed, {}, std::nullopt});
  ASSERT_EQ(v.reasons.size(), 2u);
  EXPECT_EQ(v.reasons[0].text, "Insufficient data received");
  EXPECT_EQ(v.reasons[0].measured, 50);
  EXPECT_EQ(v.reasons[0].limit, 100);
  EXPECT_EQ(v.reasons[1].text, "Too many invalid ticks");
  // "valid > 95" is judged (the JUnit report shows it) but gives no reason of its own.
  ASSERT_EQ(v.checks.size(), 3u);
  EXPECT_EQ(v.checks[1].name, "valid > 95");
  EXPECT_EQ(v.checks[1].state, Check::State::kFailed);
  EXPECT_EQ(v.checks[1].failure.text, "Valid ticks: 40, not above 95");
}

TEST(VerdictTest, EachLimitAddsItsReasonOnlyWhenExceeded) {
  const stream::TestStats s = counters(1000, 1000, 0);
  FeedSummary feed;
  feed.latencyCount = 10;
  feed.p99Ns = 250'000'000;
  feed.longestSilenceNs = 3'000'000'000;
  EXPECT_TRUE(decideVerdict({s, feed, {}, std::nullopt}).passed());
  // Not above the limits.
  EXPECT_TRUE(
      decideVerdict({s, feed, {milliseconds(250), milliseconds(3000)}, std::nullopt}).passed());
  const Verdict over =
      decideVerdict({s, feed, {milliseconds(249), milliseconds(2999)}, std::nullopt});
  EXPECT_EQ(verdictText(over), "FAIL");
  ASSERT_EQ(over.reasons.size(), 2u);
  EXPECT_EQ(over.reasons[0].code, "max_latency");
  EXPECT_EQ(over.reasons[0].text, "Tick latency p99 above 249ms");
  EXPECT_EQ(over.reasons[0].measured, 250.0);
  EXPECT_EQ(over.reasons[0].limit, 249.0);
  EXPECT_EQ(over.reasons[1].code, "max_gap");
  EXPECT_EQ(over.reasons[1].text, "Symbol silent for longer than 2.999s");
  EXPECT_EQ(over.checks.back().name, "longest silence <= 2.999s");
  feed.latencyCount = 0;  // no time-stamped tick: nothing to judge
  EXPECT_TRUE(decideVerdict({s, feed, {milliseconds(1), {}}, std::nullopt}).passed());
}

TEST(VerdictTest, AFatalStopIsErrorWithItsTextAndNoCriterionJudged) {
  const stream::TestStats s = counters(1000, 1000, 0);
  const FeedSummary feed;
  const Verdict v = decideVerdict({s, feed, {milliseconds(5), {}}, "Backend health check failed"});
  EXPECT_EQ(verdictText(v), "ERROR");
  EXPECT_FALSE(v.passed());
  ASSERT_EQ(v.reasons.size(), 1u);
  EXPECT_EQ(v.reasons[0].code, "fatal_stop");
  EXPECT_EQ(v.reasons[0].text, "Backend health check failed");
  ASSERT_EQ(v.checks.size(), 4u);
  for (const Check& c : v.checks) EXPECT_EQ(c.state, Check::State::kNotJudged) << c.name;
}

}  // namespace
}  // namespace mdp::report
