#include "driver/report.h"

#include <string>

#include "backend_client/pipeline_stats.h"
#include "driver/verdict.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "storage_check/redis_address.h"
#include "stream/collector.h"

namespace mdp::driver {
namespace {

std::string str(int64_t v) {
  return std::to_string(v);
}

}  // namespace

void printBanner(console::Console& console, const Options& options) {
  console.out(kRule);
  console.out("Market Data Pipeline E2E Test");
  console.out(kRule);
  console.out("Backend: " + backend::shownBackendUrl(options.backendURL));
  console.out("Redis: " + storage::shownRedisAddress(options.redisAddr));
  console.out("WebSocket: " + options.wsURL);
  console.out("Duration: " + text::formatDuration(options.duration));
  console.out("");
}

double averageThroughput(int64_t ticks, Duration elapsed) {
  const int64_t ns = elapsed.count();
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(ticks) / seconds;
}

ClosingOutcome printClosingReport(console::Console& console, const stream::TestStats& stats,
                                  const ReportSources& sources, const ClosingExtras& extras) {
  ClosingOutcome outcome;
  console.out("");
  console.out("6. Verifying Redis storage...");
  for (const auto& [symbol, count] : stats.Symbols) {
    const int64_t stored = sources.storedTickCount(symbol);
    outcome.stored.emplace(symbol, stored);
    console.out("   " + text::consoleSafe(symbol) + ": " + str(stored) + " ticks stored");
  }

  const Duration elapsed = stats.EndTime.since(stats.StartTime);
  console.out("");
  console.out(kRule);
  console.out("Test Results");
  console.out(kRule);
  console.out("Duration: " + text::formatDuration(elapsed));
  console.out("Total ticks received: " + str(stats.TicksReceived));
  console.out("Valid ticks: " + str(stats.TicksValid));
  console.out("Invalid ticks: " + str(stats.TicksInvalid));
  console.out("Unique symbols: " + str(static_cast<int64_t>(stats.Symbols.size())));
  if (stats.UntrackedTicks != 0) {
    console.out("Untracked ticks: " + str(stats.UntrackedTicks) +
                " (symbols beyond -max-symbols or longer than " +
                std::to_string(stream::kMaxSymbolBytes) + " bytes)");
  }
  console.out("Avg throughput: " +
              text::formatFixed(averageThroughput(stats.TicksReceived, elapsed), 0) + " ticks/sec");

  console.out("");
  console.out("Symbols received:");
  for (const auto& [symbol, count] : stats.Symbols) {
    console.out("  " + text::consoleSafe(symbol) + ": " + str(count));
  }

  console.out("");
  console.out(kRule);
  console.out("Pipeline Statistics");
  console.out(kRule);
  outcome.pipelineStats = sources.pipelineStats();
  if (const auto& final = outcome.pipelineStats) {
    const backend::PipelineStatsData& d = final->Data;
    console.out("Total ticks processed by pipeline: " + str(d.TicksProcessed));
    console.out("Pipeline latency: " + text::formatFixed(d.AvgLatencyMs, 2) + " ms");
    console.out("Dropped ticks: " + str(d.TicksDropped));
    console.out("OHLC bars generated: " + str(d.OHLCBarsGenerated));
  } else {
    console.out("Pipeline statistics unavailable (backend health check failed)");
  }

  outcome.verdict = decideVerdict(stats.TicksReceived, stats.TicksValid, stats.TicksInvalid);
  const bool limited = extras.limits.maxLatency.count() > 0 || extras.limits.maxGap.count() > 0;
  if (limited || extras.feedTiming) {
    const FeedSummary summary = summarizeFeed(stats);
    for (const std::string& reason : limitReasons(summary, extras.limits)) {
      outcome.verdict.passed = false;
      outcome.verdict.reasons.push_back("  Reason: " + reason);
    }
    if (extras.feedTiming) {
      console.out("");
      for (const std::string& line : feedTimingLines(summary)) console.out(line);
    }
  }

  console.out("");
  console.out(kRule);
  for (const std::string& line : verdictLines(outcome.verdict)) {
    console.out(line);
  }
  return outcome;
}

}  // namespace mdp::driver
