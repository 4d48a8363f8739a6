/*
 * Runs a timer against the real steady clock, with periods that are zero or negative, short,
 * abandoned, near the largest count, or cut short by a stop request. Upper bounds on elapsed time
 * are loose, so a slow machine does not fail them. The stop state outlives a single timer, so the
 * test that requests a stop resets it before and after.
 */
#include "platform/base/timer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/base/interrupt.h"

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
  // Read before the timer is made, so the measured span cannot come out shorter than the timer's
  // own period.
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

TEST(SteadyTimerTest, TheLongestPeriodsDoNotWrapIntoThePast) {
  // 2562047h is within a few seconds of the largest nanosecond count; the end saturates.
  for (Duration period : {Duration(std::chrono::hours(2562047)), Duration::max()}) {
    SteadyTimer timer(period);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(timer.expired()) << period.count();
  }
}

TEST(SteadyTimerTest, AStopRequestEndsThePeriodEarly) {
  interrupt::resetForTest();
  const auto start = std::chrono::steady_clock::now();
  SteadyTimer timer(60s);
  EXPECT_FALSE(timer.expired());
  interrupt::requestStop(SIGTERM);
  timer.waitExpired();  // within about 100 ms of the request
  EXPECT_TRUE(timer.expired());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the period ran out instead";
  // A stop left requested would end the periods of later tests in this process early.
  interrupt::resetForTest();
}

}  // namespace
}  // namespace mdp
