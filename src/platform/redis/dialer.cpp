/*
 * Turns a run of failed dials into one counted failure, and at the limit leaves the dialing to a
 * background thread. open() and reconnectLoop() meet only in Shared: under its mutex open() raises
 * the count and stores the last error, while the loop refreshes that error and sets the count back
 * to zero once a dial succeeds. Until then open() answers from the stored error. No dial or
 * attempt pause runs with the mutex held.
 */
#include "platform/redis/dialer.h"

#include <string>
#include <utility>

#include "platform/base/interrupt.h"
#include "platform/text/format.h"

namespace mdp::redis {
namespace {

// "file.cpp:line" of a place in the source, as __FILE__ and __LINE__ give it: the
// diagnostic names the line that reports the failed dials.
std::string sourceLocation(std::string_view file, int line) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return std::string(file) + ":" + std::to_string(line);
}

}  // namespace

Dialer::Dialer(DialerSettings settings)
    : settings_(std::move(settings)), shared_(std::make_shared<Shared>()) {}

Dialer::~Dialer() {
  {
    // Set under the mutex, so the loop cannot test the flag, miss the notify and then wait out a
    // whole interval.
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (background_.joinable()) {
    background_.join();
  }
}

bool Dialer::failingFast() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->failures >= settings_.failureLimit;
}

Result<std::unique_ptr<net::Conn>> Dialer::open(net::Deadline cap) {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->failures >= settings_.failureLimit && shared_->lastError) {
      return *shared_->lastError;
    }
  }
  const auto deadline = net::Deadline::earliest(net::Deadline::after(settings_.openTimeout), cap);
  // Filled by the first failed attempt and read without a check after the loop, so maxAttempts
  // must be at least 1.
  std::optional<Error> last;
  int attempts = 0;
  bool more = true;
  while (attempts < settings_.maxAttempts && more) {
    ++attempts;
    auto conn = settings_.dial(deadline);
    if (conn) {
      return conn;
    }
    last = conn.error();
    if (last->kind() == ErrorKind::kInterrupted) {
      return *last;  // a stop request: no further attempt, and no failure counted
    }
    // The pause follows every failed attempt, cut short when the time is up.
    const Duration left(deadline.monoNs() - net::monotonicNowNs());
    // With 40 ms left and a pause of 100 ms, it sleeps 40 ms and ends the loop, as no time would
    // remain for another dial.
    if (left <= settings_.attemptPause) {
      if (left > Duration::zero()) {
        settings_.sleep(left);
      }
      more = false;
    } else {
      settings_.sleep(settings_.attemptPause);
    }
    if (interrupt::requested()) {
      return Error(std::string(interrupt::kInterruptedText), ErrorKind::kInterrupted);
    }
  }
  if (settings_.diagnostics) {
    const std::string where = sourceLocation(__FILE__, __LINE__);
    settings_.diagnostics("redis: " + text::formatLocalDateTime(settings_.wallClock->wallNowNs()) +
                          " " + where + ": redis: connection pool: failed to dial after " +
                          std::to_string(attempts) + " attempts: " + last->text());
  }
  bool startBackground = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->lastError = *last;
    // Equality, not >=, so that only the opening that reaches the limit starts the thread; one
    // already under way that fails later just raises the count.
    startBackground = ++shared_->failures == settings_.failureLimit;
  }
  if (startBackground) {
    if (background_.joinable()) {
      background_.join();  // an earlier run that has succeeded and is ending
    }
    background_ = std::thread(reconnectLoop, shared_, settings_.dial, settings_.openTimeout,
                              settings_.backgroundInterval);
  }
  return *last;
}

void Dialer::reconnectLoop(std::shared_ptr<Shared> shared, DialFunc dial, Duration openTimeout,
                           Duration interval) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      if (shared->stopping) {
        return;
      }
    }
    auto conn = dial(net::Deadline::after(openTimeout));
    std::unique_lock<std::mutex> lock(shared->mu);
    if (conn) {
      (*conn)->close();
      shared->failures = 0;
      return;
    }
    shared->lastError = conn.error();
    // Waiting releases the mutex, so open() can read the error meanwhile; a stop ends the wait
    // early and the check at the loop's top returns.
    shared->wake.wait_for(lock, interval, [&] { return shared->stopping; });
  }
}

}  // namespace mdp::redis
