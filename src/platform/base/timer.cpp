#include "platform/base/timer.h"

namespace mdp {

SteadyTimer::SteadyTimer(Duration period) {
  if (period.count() <= 0) {
    expired_ = true;
    return;
  }
  // The end saturates at the clock's largest point: a period of centuries must not wrap
  // around into the past.
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto end = period >= room ? std::chrono::steady_clock::time_point::max() : now + period;
  thread_ = std::thread([this, end] {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, end, [this] { return cancelled_; });
    expired_.store(true, std::memory_order_relaxed);
    cv_.notify_all();
  });
}

SteadyTimer::~SteadyTimer() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void SteadyTimer::waitExpired() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return expired_.load(std::memory_order_relaxed); });
}

}  // namespace mdp
