#include "platform/base/timer.h"

namespace mdp {

SteadyTimer::SteadyTimer(Duration period) {
  if (period.count() <= 0) {
    expired_ = true;
    return;
  }
  const auto end = std::chrono::steady_clock::now() + period;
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
  if (thread_.joinable()) thread_.join();
}

void SteadyTimer::waitExpired() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return expired_.load(std::memory_order_relaxed); });
}

}  // namespace mdp
