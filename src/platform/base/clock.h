#pragma once
// Time for the tool: wall-clock readings (Unix time) and monotonic readings, both as
// signed 64-bit nanosecond counts, behind an interface so tests can set the time.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mdp {

using Duration = std::chrono::nanoseconds;

// A point in time with both readings: the wall clock for display and tick ages, the
// monotonic clock for elapsed times, so a change of the system clock moves no period.
struct Instant {
  int64_t wallNs = 0;  // nanoseconds since 1970-01-01 00:00:00 UTC
  int64_t monoNs = 0;  // nanoseconds on the monotonic clock, arbitrary origin

  // Elapsed time from `earlier` to this instant, on the monotonic clock.
  Duration since(const Instant& earlier) const { return Duration(monoNs - earlier.monoNs); }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t wallNowNs() const = 0;
  virtual int64_t monoNowNs() const = 0;
  Instant now() const { return Instant{wallNowNs(), monoNowNs()}; }

  // A cheaper wall-clock reading that is never ahead of wallNowNs() and at most
  // wallCoarseSlackNs() behind it. By default the exact reading, with no slack.
  virtual int64_t wallNowCoarseNs() const { return wallNowNs(); }
  virtual int64_t wallCoarseSlackNs() const { return 0; }
};

// The operating system's clocks. The coarse wall clock is the kernel's last tick
// (CLOCK_REALTIME_COARSE, a few milliseconds behind at most); its slack is set far wider,
// at one second, so that no scheduling delay can break the bound.
class SystemClock final : public Clock {
 public:
  int64_t wallNowNs() const override;
  int64_t monoNowNs() const override;
  int64_t wallNowCoarseNs() const override;
  int64_t wallCoarseSlackNs() const override { return 1'000'000'000; }
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t wallNs = 1'700'000'000'000'000'000, int64_t monoNs = 1'000'000'000)
      : wall_(wallNs), mono_(monoNs) {}
  int64_t wallNowNs() const override { return wall_; }
  int64_t monoNowNs() const override { return mono_; }
  void advance(Duration d) {
    wall_ += d.count();
    mono_ += d.count();
  }
  void setWall(int64_t wallNs) { wall_ = wallNs; }

 private:
  int64_t wall_;
  int64_t mono_;
};

// A wall clock that moves one nanosecond at each reading, from any thread, starting at 1;
// its monotonic clock stays at 0. For tests that tell readings apart.
class SteppingClock final : public Clock {
 public:
  int64_t wallNowNs() const override { return ++wall_; }
  int64_t monoNowNs() const override { return 0; }

 private:
  mutable std::atomic<int64_t> wall_{0};
};

}  // namespace mdp
