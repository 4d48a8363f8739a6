#include "driver/report.h"

#include <string>

#include "backend_client/pipeline_stats.h"
#include "driver/options.h"
#include "driver/verdict.h"
#include "platform/net/redactor.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"

namespace mdp::driver {
namespace {

std::string str(int64_t v) {
  return std::to_string(v);
}

// "Layout: stats P, login P, feed P, key PAT" and where the token goes when that is not
// the default, or "" when every layout option has its default. A header's value is never
// shown, only its name.
std::string layoutLine(const Options& o) {
  const Options d;
  if (o.statsPath == d.statsPath && o.loginPath == d.loginPath && o.wsPath == d.wsPath &&
      o.tokenQuery == d.tokenQuery && o.tokenHeader.empty() &&
      o.redisKeyPattern == d.redisKeyPattern && o.loginTokenField == d.loginTokenField)
    return "";
  std::string line = "Layout: stats " + o.statsPath + ", login " + o.loginPath + ", feed " +
                     o.wsPath + ", key " + o.redisKeyPattern;
  if (!o.tokenQuery.empty() && o.tokenQuery != d.tokenQuery)
    line += ", token in query " + o.tokenQuery;
  if (!o.tokenHeader.empty())
    line += ", token in header " + tokenHeaderName(o);
  if (o.loginTokenField != d.loginTokenField)
    line += ", login token field " + o.loginTokenField;
  return text::consoleSafe(line);
}

}  // namespace

void printBanner(console::Console& console, const Options& options) {
  console.out(kRule);
  console.out("Market Data Pipeline E2E Test");
  console.out(kRule);
  console.out("Backend: " + net::Redactor::url(options.backendURL));
  console.out("Redis: " + net::Redactor::url(options.redisAddr));
  console.out("WebSocket: " + net::Redactor::url(options.wsURL));
  console.out("Duration: " + text::formatDuration(options.duration));
  if (std::string layout = layoutLine(options); !layout.empty())
    console.out(layout);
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
