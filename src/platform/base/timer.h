#pragma once
// A one-shot timer that a loop looks at between steps. Nothing is called back: the loop
// asks whether the period has passed, or waits for it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"

namespace mdp {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // True once the period has passed; never waits.
  virtual bool expired() = 0;
  // Returns once the period has passed.
  virtual void waitExpired() = 0;
};

// A timer on the monotonic clock, started on construction. Looking at it costs one atomic
// load, so a hot loop can ask on every pass; a helper thread sets the flag when the period
// ends, or within 100 ms of a stop request (interrupt.h), which ends the period early. A
// period of zero or less has expired at once.
class SteadyTimer final : public OneShotTimer {
 public:
  explicit SteadyTimer(Duration period);
  ~SteadyTimer() override;
  SteadyTimer(const SteadyTimer&) = delete;
  SteadyTimer& operator=(const SteadyTimer&) = delete;

  bool expired() override { return expired_.load(std::memory_order_relaxed); }
  void waitExpired() override;

 private:
  std::atomic<bool> expired_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::thread thread_;
};

// Expires after it has been asked `checks` times, or when waited for; for tests.
class CountingTimer final : public OneShotTimer {
 public:
  explicit CountingTimer(int checks) : left_(checks) {}
  bool expired() override { return left_-- <= 0; }
  void waitExpired() override { left_ = 0; }

 private:
  int left_;
};

}  // namespace mdp
