// Stages 4 and 5: the WebSocket feed opened with the run's token, and the ticks collected
// from it for the period; and the feed's closing after the verdict.

#include "driver/stages.h"
#include "platform/base/timer.h"
#include "platform/text/duration.h"
#include "stream/collector.h"
#include "stream/stream_connection.h"

namespace mdp::driver {

void stageConnectStream(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("4. Connecting WebSocket...");
  stream::FeedLayout layout{ctx.options.wsPath, ctx.options.tokenQuery, std::nullopt};
  if (!ctx.options.tokenHeader.empty())  // checked by parseCommandLine
    layout.tokenHeader = stream::parseTokenHeader(ctx.options.tokenHeader).value();
  auto conn = stream::connectWebSocket(ctx.options.wsURL, ctx.authToken, ctx.tls.get(), layout);
  if (!conn)
    ctx.console.fatalStop("WebSocket connection failed: " + conn.error().text());
  ctx.ws = std::move(*conn);
  ctx.console.out("   ✓ WebSocket connected");
}

void stageCollect(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("5. Receiving market data...");
  ctx.console.out("   Collecting for " + text::formatDuration(ctx.options.duration) + "...");
  ctx.stats = stream::TestStats{};
  ctx.stats.StartTime = ctx.clock.now();
  SteadyTimer timer(ctx.options.duration);
  const Options& o = ctx.options;
  // Feed timing is measured only for what shows it: the reports, -verbose and the limits.
  const bool measure = !o.jsonPath.empty() || !o.junitPath.empty() || !o.metricsPath.empty() ||
                       !o.htmlPath.empty() || o.verbose || o.maxLatency.count() > 0 ||
                       o.maxGap.count() > 0;
  stream::MessageSource& feed = ctx.ws->beginCollection(measure ? &ctx.clock : nullptr);
  stream::collectTicks(feed, timer, ctx.clock, ctx.console, ctx.stats, measure);
  ctx.ws->endCollection();
}

void closeStream(RunContext& ctx) {
  if (ctx.ws)
    ctx.ws->close();
}

}  // namespace mdp::driver
