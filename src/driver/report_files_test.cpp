/*
 * Checks limitReasons at the edge of each limit: a value equal to its limit passes, a limit one
 * millisecond lower gives a reason, and an empty limit is not judged.
 */
#include "driver/report_files.h"

#include <gtest/gtest.h>

namespace mdp::driver {
namespace {

TEST(LimitReasonsTest, EachLimitAddsItsReasonOnlyWhenExceeded) {
  FeedSummary s;
  s.latencyCount = 10;
  s.p99Ns = 250'000'000;
  s.longestSilenceNs = 3'000'000'000;
  using std::chrono::milliseconds;
  EXPECT_TRUE(limitReasons(s, {}).empty());
  EXPECT_TRUE(limitReasons(s, {milliseconds(250), milliseconds(3000)}).empty());  // not above
  // 250ms is above 249ms and 3s above 2.999s, so both reasons come back, latency first.
  EXPECT_EQ(limitReasons(s, {milliseconds(249), milliseconds(2999)}),
            (std::vector<std::string>{"Tick latency p99 above 249ms",
                                      "Symbol silent for longer than 2.999s"}));
  s.latencyCount = 0;  // no time-stamped tick: nothing to judge
  EXPECT_TRUE(limitReasons(s, {milliseconds(1), {}}).empty());
}

}  // namespace
}  // namespace mdp::driver
