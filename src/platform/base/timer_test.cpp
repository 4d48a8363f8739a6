#include "platform/base/timer.h"

#include <gtest/gtest.h>

namespace mdp {
namespace {

using namespace std::chrono_literals;

TEST(SteadyTimerTest, NonPositivePeriodHasExpiredAtOnce) {
  SteadyTimer zero(0s);
  SteadyTimer negative(-5s);
  EXPECT_TRUE(zero.expired());
  EXPECT_TRUE(negative.expired());
  negative.waitExpired();
}

TEST(SteadyTimerTest, ExpiresAfterThePeriodAndNotBefore) {
  const auto start = std::chrono::steady_clock::now();
  SteadyTimer timer(50ms);
  EXPECT_FALSE(timer.expired());
  timer.waitExpired();
  EXPECT_TRUE(timer.expired());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(SteadyTimerTest, DestroyingAPendingTimerDoesNotWaitForIt) {
  const auto start = std::chrono::steady_clock::now();
  { SteadyTimer timer(1h); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace mdp
