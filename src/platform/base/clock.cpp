/*
 * Reads a system clock by its id and folds seconds and nanoseconds into one signed 64-bit count: 2
 * s and 5 ns give 2,000,000,005.
 */
#include "platform/base/clock.h"

#include <time.h>

#include "platform/base/units.h"

namespace mdp {
namespace {

int64_t readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

}  // namespace

int64_t SystemClock::wallNowNs() const {
  return readClock(CLOCK_REALTIME);
}
int64_t SystemClock::monoNowNs() const {
  return readClock(CLOCK_MONOTONIC);
}
int64_t SystemClock::wallNowCoarseNs() const {
  return readClock(CLOCK_REALTIME_COARSE);
}

}  // namespace mdp
