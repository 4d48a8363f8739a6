#include "driver/watch.h"

#include "driver/banner.h"
#include "driver/probe_server.h"
#include "platform/base/interrupt.h"
#include "report/run_line.h"

namespace mdp::driver {

int64_t nextStartMonoNs(int64_t startedMonoNs, int64_t nowMonoNs, Duration interval) {
  const int64_t due = startedMonoNs + interval.count();
  return due > nowMonoNs ? due : nowMonoNs;
}

int watchRuns(const Options& options, console::Console& console, const Clock& clock,
              const ContextFactory& makeContext, const RunListener& listener) {
  printBanner(console, options);
  while (!interrupt::requested()) {
    const int64_t startedMonoNs = clock.monoNowNs();
    {
      // The run prints into memory: its line comes first, its report (with -verbose) after.
      console::CapturingConsole runConsole;
      std::unique_ptr<RunContext> ctx = makeContext(runConsole);
      ctx->banner = false;
      const RunOutcome outcome = runTest(*ctx);
      // Served before its line is out: whoever reads the line finds the run on /metrics.
      if (listener)
        listener(*ctx, outcome);
      console.out(report::runLine(ctx->record, ctx->stats, ctx->feed));
      if (options.verbose) {
        for (const std::string& line : runConsole.outLines) console.out(line);
      }
      // Destroying the context closes what the run left open, after a fatal stop too.
    }
    const int64_t now = clock.monoNowNs();
    const int64_t next = nextStartMonoNs(startedMonoNs, now, options.watch);
    if (next > now && !interrupt::sleepFor(Duration(next - now)))
      break;
  }
  return 0;
}

int runProbe(const Options& options, console::Console& console, const Clock& clock,
             const ContextFactory& makeContext) {
  std::unique_ptr<ProbeServer> server;
  RunListener listener;
  if (!options.listen.empty()) {
    auto started = ProbeServer::start(options);
    if (!started) {
      console.err(started.error().text());
      return 2;
    }
    server = std::move(*started);
    console.out("listening on " + server->address());
    listener = [&server](const RunContext& ctx, const RunOutcome&) { server->record(ctx); };
  }
  if (options.watch.count() > 0)
    return watchRuns(options, console, clock, makeContext, listener);

  RunOutcome outcome;
  {
    std::unique_ptr<RunContext> ctx = makeContext(console);
    outcome = runTest(*ctx);
    server->record(*ctx);
  }
  while (interrupt::sleepFor(std::chrono::hours(1))) {
  }
  return outcome.exitStatus;
}

}  // namespace mdp::driver
