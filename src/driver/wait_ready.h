#pragma once
// -wait-ready: before stage 1, the statistics probe and then the Redis PING are tried again
// and again, without their stage lines, until both answer or the limit passes. Only the
// errors of a peer that is still starting are waited out (refused or reset connections,
// time-outs, HTTP 502/503/504, Redis LOADING); any other error ends the waiting at once, and
// the stage that meets it makes its normal fatal stop. Each failed attempt prints one line.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/run_context.h"
#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::driver {

// The short cause of an error that a starting peer gives ("connection refused",
// "connection reset", "i/o timeout", "HTTP 503", "LOADING"); std::nullopt when the error is
// not waited out (TLS and certificate errors, other HTTP statuses, refused logins, ...).
std::optional<std::string> waitedOutCause(const Error& error);

// The pause before attempt `attempt` + 1 (attempt counts from 1): 0.5 s, 1 s, 2 s, 4 s, then
// 5 s.
Duration readinessBackoff(int attempt);

// One peer to wait for: its name in the lines ("the backend", "Redis") and one attempt.
struct ReadinessProbe {
  std::string_view what;
  std::function<Status()> attempt;
};

// How the waiting meets time; the run uses the process's clock and interrupt::sleepFor.
struct ReadinessTiming {
  const Clock& clock;
  // Sleeps for the duration given; false when a stop request cut it short.
  std::function<bool(Duration)> sleep;
};

// Tries each probe in turn until it answers, sharing `limit` from the first attempt on:
//   "   waiting for <what>: <cause> (attempt N, <elapsed> of <limit>)"
// goes to `print` after each failed attempt (elapsed to the tenth of a second, both in the
// duration text form). Returns when every probe answered, one gave an error not waited out,
// the limit passed (no attempt starts at or after it), or a stop request came. A limit of 0
// or less waits for nothing.
void waitUntilReady(std::span<const ReadinessProbe> probes, Duration limit,
                    const ReadinessTiming& timing, const std::function<void(std::string)>& print);

// The run's waiting (-wait-ready): the statistics probe, then a PING on a Redis client of
// its own (dropped after each attempt, its connection diagnostics unprinted). Prints on the
// run's standard output. Does nothing when the option is 0 or less.
void waitForBackend(RunContext& ctx);

}  // namespace mdp::driver
