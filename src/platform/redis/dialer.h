#pragma once
// Opens connections to one server for the Redis client, with the client's policy around
// each opening: up to five attempts within five seconds, a pause after each failed one,
// one diagnostic line when all of them fail, and, once too many openings have failed, a
// fail-fast mode in which a background thread tries once a second until the server
// answers again. It knows nothing of RESP or of what runs over the connection.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/net/tcp.h"

namespace mdp::redis {

// Receives one whole diagnostic line (no "\n") per call.
using DiagnosticSink = std::function<void(std::string_view line)>;
// One attempt to open a connection, bound by `deadline`.
using DialFunc = std::function<Result<std::unique_ptr<net::Conn>>(net::Deadline deadline)>;
using SleepFunc = std::function<void(Duration)>;

struct DialerSettings {
  DialFunc dial;
  DiagnosticSink diagnostics;        // may be empty: no lines
  SleepFunc sleep;                   // the pause after a failed attempt
  const Clock* wallClock = nullptr;  // dates the diagnostic line; must outlive the dialer
  unsigned failureLimit = 10;        // failed openings before fail-fast mode
  int maxAttempts = 5;
  Duration attemptPause = std::chrono::milliseconds(100);
  Duration openTimeout = std::chrono::seconds(5);
  Duration backgroundInterval = std::chrono::seconds(1);
};

class Dialer {
 public:
  // Requires: dial, sleep and wallClock set.
  explicit Dialer(DialerSettings settings);
  // Stops the background thread, if any, and waits for its attempt under way to end.
  ~Dialer();
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // Opens one connection. On failure returns the last attempt's error unchanged and
  // writes "redis: YYYY/MM/DD HH:MM:SS dialer.cpp:NN: redis: connection pool: failed to
  // dial after N attempts: TEXT". In fail-fast mode returns the last failure at once,
  // with no attempt and no line. No attempt or pause goes past `cap`.
  Result<std::unique_ptr<net::Conn>> open(net::Deadline cap = net::Deadline::none());

  // True while in fail-fast mode (the background thread is trying).
  bool failingFast() const;

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable wake;
    unsigned failures = 0;
    std::optional<Error> lastError;
    bool stopping = false;
  };
  static void reconnectLoop(std::shared_ptr<Shared> shared, DialFunc dial, Duration openTimeout,
                            Duration interval);

  DialerSettings settings_;
  std::shared_ptr<Shared> shared_;
  std::thread background_;
};

}  // namespace mdp::redis
