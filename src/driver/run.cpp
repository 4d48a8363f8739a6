#include "driver/run.h"

#include "driver/report.h"
#include "driver/report_files.h"
#include "driver/stages.h"
#include "platform/base/interrupt.h"

namespace mdp::driver {
namespace {

// Runs stage `index` (0 for stage 1) and notes its wall time; a stage that stops the run
// is noted by the fatal stop's report writer instead, and so is one that a stop request
// (SIGINT, SIGTERM, SIGHUP) cut short, except the last: it decides the verdict, and a
// request that comes after that lets the reports be written with it.
template <class Stage>
void timed(RunContext& ctx, size_t index, Stage stage) {
  StageRecord& rec = ctx.record.stages[index];
  ctx.record.current = static_cast<int>(index);
  rec.startMonoNs = ctx.clock.monoNowNs();
  stage();
  if (index + 1 < kStageCount && interrupt::requested())
    stopInterrupted(ctx);
  rec.elapsedNs = ctx.clock.monoNowNs() - rec.startMonoNs;
  rec.state = StageState::kOk;
}

}  // namespace

int runTest(RunContext& ctx) {
  ctx.record.startedWallNs = ctx.clock.wallNowNs();
  ctx.record.startedMonoNs = ctx.clock.monoNowNs();
  printBanner(ctx.console, ctx.options);
  timed(ctx, 0, [&] { stageBackendHealth(ctx); });
  timed(ctx, 1, [&] { stageRedis(ctx); });
  timed(ctx, 2, [&] { stageAuthentication(ctx); });
  timed(ctx, 3, [&] { stageConnectStream(ctx); });
  timed(ctx, 4, [&] { stageCollect(ctx); });
  ctx.stats.EndTime = ctx.clock.now();

  ReportSources sources;
  // Stage 6's queries are its waits: a stop request during them ends the run there.
  sources.storedTickCount = [&ctx](std::string_view symbol) {
    const int64_t count = storedTickCount(ctx, symbol);
    if (interrupt::requested())
      stopInterrupted(ctx);
    return count;
  };
  sources.pipelineStats = [&ctx] {
    auto stats = probeStatsAgain(ctx);
    if (interrupt::requested())
      stopInterrupted(ctx);
    return stats;
  };
  ClosingExtras extras;
  extras.limits = {ctx.options.maxLatency, ctx.options.maxGap};
  extras.feedTiming = ctx.options.verbose;
  timed(ctx, 5, [&] {
    ClosingOutcome outcome = printClosingReport(ctx.console, ctx.stats, sources, extras);
    ctx.record.stored = std::move(outcome.stored);
    ctx.record.secondProbe = std::move(outcome.pipelineStats);
    ctx.record.verdict = std::move(outcome.verdict);
  });
  closeStream(ctx);
  ctx.record.endedMonoNs = ctx.clock.monoNowNs();
  ctx.record.exitStatus = ctx.options.strict && !ctx.record.verdict->passed ? 3 : 0;
  if (interrupt::requested())
    ctx.record.exitStatus = 128 + interrupt::requestedSignal();
  if (!writeReportFiles(ctx))
    ctx.record.exitStatus = 1;
  // A stop request after the verdict (also while the files were written) sets the status.
  if (interrupt::requested())
    return 128 + interrupt::requestedSignal();
  return ctx.record.exitStatus;
}

}  // namespace mdp::driver
