#pragma once
// The long-running probe: -watch repeats the whole run on a schedule, each run on a fresh
// context, and prints one line per run; -listen serves the results (probe_server.h). A
// fatal stop ends only its run. The first stop request (SIGINT, SIGTERM, SIGHUP) ends the
// run in progress as a failed stage, and then the probe, with status 0; between runs it
// ends the probe at once.

#include <functional>
#include <memory>

#include "driver/run.h"
#include "driver/run_context.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"

namespace mdp::driver {

// A fresh context for one run, printing on `console`, with the options, the environment's
// settings and the TLS files filled in.
using ContextFactory = std::function<std::unique_ptr<RunContext>(console::Console& console)>;

// What is told of each finished run (its context still alive): the server's snapshot.
using RunListener = std::function<void(const RunContext& ctx, const RunOutcome& outcome)>;

// When the run after one that started at `startedMonoNs` starts: `interval` later, or at
// once (`nowMonoNs`) when the run took longer.
int64_t nextStartMonoNs(int64_t startedMonoNs, int64_t nowMonoNs, Duration interval);

// Runs until a stop request, every `options.watch`: the banner once on `console`, then each
// run's line, and with -verbose its console report after the line. A run's fatal line and
// Redis diagnostics go nowhere (they are in its line and its reports). Returns 0.
int watchRuns(const Options& options, console::Console& console, const Clock& clock,
              const ContextFactory& makeContext, const RunListener& listener);

// -watch and/or -listen: starts the server when asked ("listening on ADDRESS" on
// `console`; an address that cannot be used is one line on standard error and status 2),
// then either watches, or with -listen alone makes one run as without it (no fatal stop
// ends the process) and serves its results until a stop request; the status is then the
// run's own.
int runProbe(const Options& options, console::Console& console, const Clock& clock,
             const ContextFactory& makeContext);

}  // namespace mdp::driver
