// Stage 1 (the statistics probe as the run's gate) and the second probe of the results.

#include "backend_client/backend_http.h"
#include "backend_client/pipeline_stats.h"
#include "driver/stages.h"
#include "platform/http/client.h"
#include "platform/text/format.h"

namespace mdp::driver {

Status stageBackendHealth(RunContext& ctx) {
  ctx.console.out("1. Checking backend health...");
  auto stats = backend::fetchPipelineStats(backend::backendHttpClient(ctx.http, ctx.socketTls),
                                           ctx.options.backendURL, ctx.options.statsPath);
  if (!stats) {
    // The probe's own text goes into fatalCause, while the returned error is a fixed line that
    // carries no cause.
    ctx.fatalCause = stats.error().text();
    return Error("Backend health check failed");
  }
  // Reached after a successful probe, so a failed check leaves firstProbe as it was.
  ctx.record.firstProbe = *stats;
  ctx.console.out(
      "   \u2713 Backend OK (latency: " + text::formatFixed(stats->Data.AvgLatencyMs, 2) +
      "ms, clients: " + std::to_string(stats->Data.ClientsConnected) + ")");
  return Status::success();
}

// Asks the same URL and path as stage 1, so the two results can be compared. It prints and records
// nothing itself; the caller has to handle an empty result.
std::optional<backend::PipelineStats> probeStatsAgain(RunContext& ctx) {
  return backend::checkBackendHealth(backend::backendHttpClient(ctx.http, ctx.socketTls),
                                     ctx.options.backendURL, ctx.options.statsPath);
}

}  // namespace mdp::driver
