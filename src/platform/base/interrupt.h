#pragma once
// The process's stop request: SIGINT, SIGTERM or SIGHUP asks the run to stop. The handler
// only notes the signal and makes a wake-up descriptor readable; every wait that can last
// looks at one or the other and ends early, and the caller that owns the run does the
// rest. A second such signal ends the process at once (status 128 + its number), after
// removing the one temporary file registered with removeOnAbort().
//
// This is process-wide state by nature (a signal reaches the process, not an object): one
// flag, one descriptor, one path, all safe to read from a signal handler.

#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::interrupt {

// Installs the handler for SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so a blocking
// call in the thread that takes the signal returns EINTR) and ignores SIGPIPE, so that a
// closed standard output or socket shows as EPIPE instead of ending the process. Call once,
// early in main. Returns an Error when the system refuses.
Status installHandlers();

// The signal number of the first stop request, or 0 when none has come. One relaxed
// atomic load.
int requestedSignal();
inline bool requested() {
  return requestedSignal() != 0;
}

// A descriptor that turns readable once a stop is requested and stays readable: add it to
// a poll set beside the descriptor waited for. -1 only when the system has none to give.
int wakeFd();

// Notes a stop request for `signal` as the handler does, without a signal; the first
// request wins and later ones change nothing. For tests.
void requestStop(int signal);

// Sleeps for `d`, or less when a stop is requested. Returns false when a stop request cut
// it short (or had come before).
bool sleepFor(Duration d);

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string sigName(int signal);

// The text an interrupted wait carries after its operation word ("read tcp …: interrupted").
inline constexpr std::string_view kInterruptedText = "interrupted";

// The one temporary file that a second signal removes before it ends the process.
// `path` is copied (up to 4095 bytes; a longer one is not registered). Call
// keepOnAbort() once the file is renamed or removed.
void removeOnAbort(std::string_view path);
void keepOnAbort();

// Forgets a stop request and drains the wake-up descriptor; for tests only.
void resetForTest();

}  // namespace mdp::interrupt
