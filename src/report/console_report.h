#pragma once
// The console's closing report, in two parts that the run frame prints around the second
// statistics probe: the results (counters and symbols), then the pipeline statistics, the
// Feed Timing block of -verbose and the verdict.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "report/run_record.h"

namespace mdp::report {

inline constexpr std::string_view kRule = "========================================";

// The Test Results block, the symbols received, and the Pipeline Statistics heading.
// `stats.EndTime` must be set. Symbols are printed in console-safe form.
void printResults(console::Console& console, const stream::TestStats& stats);

// The second probe's counters (or that it failed), the Feed Timing block when
// `run.options.verbose`, and the verdict block.
void printClosing(console::Console& console, const FinishedRun& run);

// The console's Feed Timing block, heading included; feed text console-safe.
std::vector<std::string> feedTimingLines(const FeedSummary& summary);

// The verdict's lines: "✓ TEST PASSED", or "✗ TEST FAILED" followed by "  Reason: " and
// each reason's text.
std::vector<std::string> verdictLines(const Verdict& verdict);

// The average rate: ticks over the elapsed seconds, with no guard against zero.
double averageThroughput(int64_t ticks, Duration elapsed);

}  // namespace mdp::report
