/*
 * Turns a finished run into plain lines of text and sends them to the console. printResults ends
 * with the heading of the pipeline block, so printClosing has to come next to fill that block in.
 * The feed timing and verdict lines are first built as vectors and then printed, which lets a test
 * compare them without a console. Symbol names go through consoleSafe at every place that prints
 * them.
 */
#include "report/console_report.h"

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "stream/collector.h"

namespace mdp::report {
namespace {

std::string str(int64_t v) {
  return std::to_string(v);
}

// Nanoseconds as milliseconds with three decimals: 12,345,000 gives "12.345 ms".
std::string nsText(uint64_t ns) {
  return formatMs(nsToMs(ns)) + " ms";
}

}  // namespace

// Whole seconds and the remainder are converted apart and then added: 1.5 s becomes 1 + 0.5, so
// 300 ticks give 200 per second. With no time elapsed, 0 ticks give NaN and a positive count gives
// infinity.
double averageThroughput(int64_t ticks, Duration elapsed) {
  const int64_t ns = elapsed.count();
  const double seconds = static_cast<double>(ns / kNsPerSecond) + nsToSeconds(ns % kNsPerSecond);
  return static_cast<double>(ticks) / seconds;
}

void printResults(console::Console& console, const stream::TestStats& stats) {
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
  // Printed only when there are such ticks, so the lines below move down by one in that case.
  if (stats.UntrackedTicks != 0) {
    console.out("Untracked ticks: " + str(stats.UntrackedTicks) +
                " (symbols beyond -max-symbols or longer than " +
                std::to_string(stream::kMaxSymbolBytes) + " bytes)");
  }
  console.out("Avg throughput: " +
              text::formatFixed(averageThroughput(stats.TicksReceived, elapsed), 0) + " ticks/sec");

  console.out("");
  console.out("Symbols received:");
  // The order is that of the container; the Feed Timing block walks the summary's sorted list
  // instead.
  for (const auto& [symbol, count] : stats.Symbols) {
    console.out("  " + text::consoleSafe(symbol) + ": " + str(count));
  }

  console.out("");
  console.out(kRule);
  console.out("Pipeline Statistics");
  console.out(kRule);
}

void printClosing(console::Console& console, const FinishedRun& run) {
  // `final` is reserved only in certain declarations, so it may name a variable. An unset probe
  // leads to the message below rather than to counters of zero.
  if (const auto& final = run.record.secondProbe) {
    const backend::PipelineStatsData& d = final->Data;
    console.out("Total ticks processed by pipeline: " + str(d.TicksProcessed));
    console.out("Pipeline latency: " + text::formatFixed(d.AvgLatencyMs, 2) + " ms");
    console.out("Dropped ticks: " + str(d.TicksDropped));
    console.out("OHLC bars generated: " + str(d.OHLCBarsGenerated));
  } else {
    console.out("Pipeline statistics unavailable (backend health check failed)");
  }
  if (run.options.verbose) {
    console.out("");
    for (const std::string& line : feedTimingLines(run.feed)) console.out(line);
    // The lengths that could not be read, shown as 0 in stage 6.
    if (!run.record.storageErrors.empty())
      console.out("Storage errors (shown as 0 ticks stored):");
    for (const auto& [symbol, error] : run.record.storageErrors)
      console.out("  " + text::consoleSafe(symbol) + ": " + error);
  }
  console.out("");
  console.out(kRule);
  for (const std::string& line : verdictLines(run.record.verdict)) console.out(line);
}

// A verdict that did not pass gets the failed heading whatever its outcome, and one without
// reasons yields the heading alone.
std::vector<std::string> verdictLines(const Verdict& verdict) {
  if (verdict.passed())
    return {"\u2713 TEST PASSED"};
  std::vector<std::string> lines{"\u2717 TEST FAILED"};
  for (const Reason& reason : verdict.reasons) lines.push_back("  Reason: " + reason.text);
  return lines;
}

std::vector<std::string> feedTimingLines(const FeedSummary& s) {
  std::vector<std::string> lines{std::string(kRule), "Feed Timing", std::string(kRule)};
  if (s.latencyCount == 0) {
    lines.emplace_back("Tick latency: no time-stamped ticks");
  } else {
    lines.push_back("Tick latency: p50 " + nsText(s.p50Ns) + ", p90 " + nsText(s.p90Ns) + ", p99 " +
                    nsText(s.p99Ns) + ", p99.9 " + nsText(s.p999Ns) + ", max " + nsText(s.maxNs));
  }
  // The lowest latency is negative here, so it is negated before the unsigned conversion:
  // -2,500,000 prints as "2.500 ms".
  if (s.negativeCount > 0) {
    lines.push_back("Apparent clock offset: " + std::to_string(s.negativeCount) +
                    " ticks stamped after they were read, by up to " +
                    nsText(static_cast<uint64_t>(-s.minNegativeNs)));
  }
  // A period of 0 makes feedLostText leave out the " of ..." part.
  if (s.lost)
    lines.push_back(feedLostText(*s.lost, 0));
  // Looks for a count first, so that the heading never stands without a line under it.
  bool anyInvalid = false;
  for (int64_t n : s.invalidByRule) anyInvalid = anyInvalid || n > 0;
  if (anyInvalid) {
    lines.emplace_back("Invalid ticks by rule:");
    for (size_t r = 0; r < s.invalidByRule.size(); ++r) {
      if (s.invalidByRule[r] == 0)
        continue;
      // Slot r counts the fault whose enum value is r + 1, so slot 0 belongs to value 1.
      lines.push_back("  " +
                      std::string(stream::tickFaultName(static_cast<stream::TickFault>(r + 1))) +
                      ": " + std::to_string(s.invalidByRule[r]));
    }
  }
  lines.emplace_back("Per symbol (latency p50 / p99, longest silence):");
  for (const SymbolSummary& sym : s.symbols) {
    std::string line = "  " + text::consoleSafe(sym.symbol) + ": ";
    if (sym.latencyCount == 0) {
      line += "no latency";
    } else {
      line += text::formatFixed(sym.p50Ms, 1) + " ms / " + text::formatFixed(sym.p99Ms, 1) + " ms";
    }
    // Dividing and multiplying back cuts the silence to whole milliseconds: 2,345,678,901 ns
    // becomes 2,345,000,000 before it is formatted.
    line +=
        ", silent " + text::formatDuration(Duration(sym.longestSilenceNs / kNsPerMs * kNsPerMs));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace mdp::report
