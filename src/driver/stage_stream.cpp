// Stages 4 and 5: the WebSocket feed opened with the run's token, and the ticks collected
// from it for the period; and the feed's closing after the verdict.

#include "driver/stages.h"
#include "platform/base/timer.h"
#include "platform/text/duration.h"
#include "stream/collector.h"
#include "stream/stream_connection.h"

namespace mdp::driver {

Status stageConnectStream(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("4. Connecting WebSocket...");
  stream::FeedLayout layout{ctx.options.wsPath, ctx.options.tokenQuery, std::nullopt};
  if (!ctx.options.tokenHeader.empty())  // checked by parseCommandLine
    layout.tokenHeader = stream::parseTokenHeader(ctx.options.tokenHeader).value();
  auto conn =
      stream::connectWebSocket(ctx.options.wsURL, ctx.authToken, ctx.socketTls.get(), layout);
  if (!conn) {
    ctx.fatalCause = conn.error().detail();
    return conn.error().withContext("WebSocket connection failed: ");
  }
  ctx.ws = std::move(*conn);
  ctx.console.out("   ✓ WebSocket connected");
  return Status::success();
}

Status stageCollect(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("5. Receiving market data...");
  ctx.console.out("   Collecting for " + text::formatDuration(ctx.options.duration) + "...");
  ctx.stats = stream::TestStats{};
  ctx.stats.StartTime = ctx.clock.now();
  SteadyTimer timer(ctx.options.duration);
  const bool measure = ctx.options.readsFeedTiming();
  stream::MessageSource& feed = ctx.ws->beginCollection(measure ? &ctx.clock : nullptr);
  // The symbols' ticks per slot: only the JSON and HTML reports show them.
  const bool activity = !ctx.options.reports.json.empty() || !ctx.options.reports.html.empty();
  stream::collectTicks(feed, timer, ctx.clock, ctx.console, ctx.stats, measure,
                       static_cast<size_t>(ctx.options.maxSymbols),
                       activity ? stream::kActivitySymbolCap : 0);
  ctx.ws->endCollection();
  return Status::success();
}

void closeStream(RunContext& ctx) {
  if (ctx.ws)
    ctx.ws->close();
}

}  // namespace mdp::driver
