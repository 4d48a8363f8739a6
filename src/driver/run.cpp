#include "driver/run.h"

#include "driver/report.h"
#include "driver/stages.h"
#include "platform/base/timer.h"
#include "platform/text/duration.h"
#include "stream/collector.h"
#include "stream/read_ahead.h"

namespace mdp::driver {
namespace {

// Stage 5: collect ticks for the period into ctx.stats.
void stageCollect(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("5. Receiving market data...");
  ctx.console.out("   Collecting for " + text::formatDuration(ctx.options.duration) + "...");
  ctx.stats = stream::TestStats{};
  ctx.stats.StartTime = ctx.clock.now();
  SteadyTimer timer(ctx.options.duration);
  stream::ReadAhead feed(streamSource(ctx), stream::ReadAhead::kDefaultRingBytes, &ctx.clock);
  stream::collectTicks(feed, timer, ctx.clock, ctx.console, ctx.stats);
}

}  // namespace

int runTest(RunContext& ctx) {
  printBanner(ctx.console, ctx.options);
  stageBackendHealth(ctx);
  stageRedis(ctx);
  stageAuthentication(ctx);
  stageConnectStream(ctx);
  stageCollect(ctx);
  ctx.stats.EndTime = ctx.clock.now();

  ReportSources sources;
  sources.storedTickCount = [&ctx](std::string_view symbol) { return storedTickCount(ctx, symbol); };
  sources.pipelineStats = [&ctx] { return probeStatsAgain(ctx); };
  printClosingReport(ctx.console, ctx.stats, sources);
  closeStream(ctx);
  return 0;
}

}  // namespace mdp::driver
