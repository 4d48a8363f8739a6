#include "platform/base/timer.h"

#include "platform/base/interrupt.h"

namespace mdp {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(100);

}  // namespace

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
    // A stop request wakes nobody here, so it is looked at between short waits.
    while (!cancelled_ && !interrupt::requested() && std::chrono::steady_clock::now() < end) {
      const auto slice = std::chrono::steady_clock::now() + kStopCheck;
      cv_.wait_until(lock, slice < end ? slice : end);
    }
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
