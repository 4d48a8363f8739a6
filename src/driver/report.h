#pragma once
// The report's fixed blocks: the banner before the stages, and after the collection the
// stored counts, the results, the symbols received, the pipeline statistics and the verdict.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "backend_client/pipeline_stats.h"
#include "driver/feed_summary.h"
#include "driver/run_context.h"
#include "driver/verdict.h"
#include "platform/console/console.h"
#include "stream/test_stats.h"

namespace mdp::driver {

inline constexpr std::string_view kRule = "========================================";

// The banner: title between rules, the three endpoints and the period; never the token.
void printBanner(console::Console& console, const Options& options);

// The edges the closing report reads, so it can be tested without a network.
struct ReportSources {
  // The length of the symbol's stored tick list (0 when it cannot be read).
  std::function<int64_t(std::string_view symbol)> storedTickCount;
  // The pipeline statistics read again; std::nullopt when the probe failed.
  std::function<std::optional<backend::PipelineStats>()> pipelineStats;
};

// What the closing report read and decided, for the report files.
struct ClosingOutcome {
  // Each symbol's list length, keyed by views of the keys of TestStats::Symbols.
  std::map<std::string_view, int64_t> stored;
  std::optional<backend::PipelineStats> pipelineStats;
  Verdict verdict;
};

// The opt-in parts of the closing report: the limits that add FAIL reasons, and the Feed
// Timing block just before the verdict block.
struct ClosingExtras {
  FeedLimits limits;
  bool feedTiming = false;
};

// Stage 6 and everything after it, up to and including the verdict. `stats.EndTime`
// must be set. Symbols are printed in console-safe form; their keys use the raw bytes.
ClosingOutcome printClosingReport(console::Console& console, const stream::TestStats& stats,
                                  const ReportSources& sources, const ClosingExtras& extras = {});

// The average rate: ticks over the elapsed seconds, with no guard against zero.
double averageThroughput(int64_t ticks, Duration elapsed);

}  // namespace mdp::driver
