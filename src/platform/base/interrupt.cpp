#include "platform/base/interrupt.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace mdp::interrupt {
namespace {

// Everything the handler touches: lock-free atomics and a fixed buffer.
std::atomic<int> gSignal{0};
std::atomic<int> gWakeFd{-1};
std::atomic<bool> gRemoveValid{false};
char gRemovePath[4096];

// Notes the first request and wakes the waiters; false when one had come before.
// Async-signal-safe.
bool note(int signal) {
  int expected = 0;
  if (!gSignal.compare_exchange_strong(expected, signal))
    return false;
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
  return true;
}

void onSignal(int signal) {
  const int savedErrno = errno;
  if (!note(signal)) {
    // The second request: the run frame is not waited for any more.
    if (gRemoveValid.load())
      ::unlink(gRemovePath);
    ::_exit(128 + signal);
  }
  errno = savedErrno;
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int wakeFd() {
  int fd = gWakeFd.load(std::memory_order_acquire);
  if (fd >= 0)
    return fd;
  const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0)
    return -1;
  if (gWakeFd.compare_exchange_strong(fd, made))
    return made;
  ::close(made);  // another thread made one first
  return fd;
}

Status installHandlers() {
  if (wakeFd() < 0)
    return Error(std::string("eventfd: ") + strerror(errno));
  struct sigaction stop {};
  stop.sa_handler = onSignal;
  sigemptyset(&stop.sa_mask);
  // The other stop signals wait while the handler runs, so the first one is noted whole.
  sigaddset(&stop.sa_mask, SIGINT);
  sigaddset(&stop.sa_mask, SIGTERM);
  sigaddset(&stop.sa_mask, SIGHUP);
  stop.sa_flags = 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(s, &stop, nullptr) != 0)
      return Error(std::string("sigaction: ") + strerror(errno));
  }
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
    return Error(std::string("sigaction: ") + strerror(errno));
  return Status::success();
}

int requestedSignal() {
  return gSignal.load(std::memory_order_relaxed);
}

void requestStop(int signal) {
  wakeFd();
  note(signal);
}

bool sleepFor(Duration d) {
  const int64_t endNs = monotonicNs() + d.count();
  for (;;) {
    if (requested())
      return false;
    const int64_t left = endNs - monotonicNs();
    if (left <= 0)
      return true;
    pollfd p{wakeFd(), POLLIN, 0};
    const timespec ts{static_cast<time_t>(left / 1'000'000'000),
                      static_cast<long>(left % 1'000'000'000)};
    // The descriptor may be missing (-1: poll skips it); the flag is looked at each turn.
    ::ppoll(&p, 1, &ts, nullptr);
  }
}

std::string sigName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void removeOnAbort(std::string_view path) {
  gRemoveValid.store(false);
  if (path.size() >= sizeof gRemovePath)
    return;
  memcpy(gRemovePath, path.data(), path.size());
  gRemovePath[path.size()] = '\0';
  gRemoveValid.store(true);
}

void keepOnAbort() {
  gRemoveValid.store(false);
}

void resetForTest() {
  gSignal.store(0);
  const int fd = gWakeFd.load();
  uint64_t drained = 0;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::read(fd, &drained, sizeof drained);
  }
}

}  // namespace mdp::interrupt
