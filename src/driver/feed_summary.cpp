/*
 * Reduces the raw feed statistics to a FeedSummary and turns that into text. summarizeFeed alone
 * reads TestStats; limitReasons and feedTimingLines work from its result, so the limits and the
 * printed lines rest on the same figures. Latencies of the whole feed stay in nanoseconds, while
 * those of a symbol are converted to milliseconds.
 */
#include "driver/feed_summary.h"

#include <algorithm>

#include "driver/report.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"

namespace mdp::driver {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t atLeastZero(int64_t v) {
  return v < 0 ? 0 : v;
}

// Three decimals keep microseconds visible: 1500000 ns gives "1.500 ms".
std::string nsText(uint64_t ns) {
  return formatMs(static_cast<double>(ns) / kNsPerMs) + " ms";
}

// Symbol latencies are counted in units of kSymbolLatencyUnitNs, not in nanoseconds; the product
// is taken as a double, so fractions of a millisecond survive.
double symbolUnitsToMs(uint64_t units) {
  return static_cast<double>(units) * stream::kSymbolLatencyUnitNs / kNsPerMs;
}

}  // namespace

std::string formatMs(double ms) {
  return text::formatFixed(ms, 3);
}

FeedSummary summarizeFeed(const stream::TestStats& stats) {
  FeedSummary s;
  const stream::FeedTiming& t = stats.Timing;
  s.latencyCount = t.Latency.count();
  s.p50Ns = t.Latency.quantile(0.5);
  s.p90Ns = t.Latency.quantile(0.9);
  s.p99Ns = t.Latency.quantile(0.99);
  s.p999Ns = t.Latency.quantile(0.999);
  s.maxNs = t.Latency.max();
  s.negativeCount = t.NegativeCount;
  s.minNegativeNs = t.MinNegativeNs;
  s.invalidByRule = t.InvalidByRule;

  const int64_t start = stats.StartTime.wallNs;
  const int64_t end = stats.EndTime.wallNs;
  s.symbols.reserve(stats.Symbols.size());
  for (const auto& [symbol, count] : stats.Symbols) {
    SymbolSummary sym;
    sym.symbol = symbol;
    sym.received = count;
    // A symbol may have a count but no timing entry; it is still listed, without timing figures.
    if (auto it = t.Symbols.find(symbol); it != t.Symbols.end()) {
      const stream::SymbolTiming& st = it->second;
      sym.invalid = st.Invalid;
      sym.invalidByRule = st.InvalidByRule.get();
      sym.firstTickNs = atLeastZero(st.FirstReadNs - start);
      // Silence includes both edges of the run. With the start at 0 s, reads from 2 s to 6 s, a
      // longest gap of 3 s and the end at 10 s, the candidates are 2, 3 and 4 s, so the result is
      // 4 s.
      sym.longestSilenceNs =
          std::max({sym.firstTickNs, st.LongestGapNs, atLeastZero(end - st.LastReadNs)});
      if (st.Latency) {
        sym.latencyCount = st.Latency->count();
        sym.p50Ms = symbolUnitsToMs(st.Latency->quantile(0.5));
        sym.p99Ms = symbolUnitsToMs(st.Latency->quantile(0.99));
        sym.maxMs = symbolUnitsToMs(st.Latency->max());
      }
    }
    // Must follow the lookup above, which fills in the invalid count.
    sym.valid = sym.received - sym.invalid;
    s.longestSilenceNs = std::max(s.longestSilenceNs, sym.longestSilenceNs);
    s.symbols.push_back(std::move(sym));
  }
  // Sorting by name makes the order of the lines independent of the container's order.
  std::sort(s.symbols.begin(), s.symbols.end(),
            [](const SymbolSummary& a, const SymbolSummary& b) { return a.symbol < b.symbol; });
  return s;
}

std::vector<std::string> limitReasons(const FeedSummary& summary, const FeedLimits& limits) {
  std::vector<std::string> reasons;
  const int64_t maxLatencyNs = limits.maxLatency.count();
  // A limit of zero or less turns the check off, which also keeps the cast to unsigned from
  // wrapping. A p99 equal to the limit passes.
  if (maxLatencyNs > 0 && summary.latencyCount > 0 &&
      summary.p99Ns > static_cast<uint64_t>(maxLatencyNs)) {
    reasons.push_back("Tick latency p99 above " + text::formatDuration(limits.maxLatency));
  }
  const int64_t maxGapNs = limits.maxGap.count();
  if (maxGapNs > 0 && summary.longestSilenceNs > maxGapNs)
    reasons.push_back("Symbol silent for longer than " + text::formatDuration(limits.maxGap));
  return reasons;
}

std::vector<std::string> feedTimingLines(const FeedSummary& s) {
  std::vector<std::string> lines{std::string(kRule), "Feed Timing", std::string(kRule)};
  if (s.latencyCount == 0) {
    lines.emplace_back("Tick latency: no time-stamped ticks");
  } else {
    lines.push_back("Tick latency: p50 " + nsText(s.p50Ns) + ", p90 " + nsText(s.p90Ns) + ", p99 " +
                    nsText(s.p99Ns) + ", p99.9 " + nsText(s.p999Ns) + ", max " + nsText(s.maxNs));
  }
  if (s.negativeCount > 0) {
    // minNegativeNs is below zero, so it is negated before the cast: -2500000 shows as "2.500 ms".
    lines.push_back("Apparent clock offset: " + std::to_string(s.negativeCount) +
                    " ticks stamped after they were read, by up to " +
                    nsText(static_cast<uint64_t>(-s.minNegativeNs)));
  }
  bool anyInvalid = false;
  for (int64_t n : s.invalidByRule) anyInvalid = anyInvalid || n > 0;
  if (anyInvalid) {
    lines.emplace_back("Invalid ticks by rule:");
    for (size_t r = 0; r < s.invalidByRule.size(); ++r) {
      if (s.invalidByRule[r] == 0)
        continue;
      // Slot r counts the fault with value r + 1, so slot 0 belongs to fault 1.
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
    // Dividing and multiplying back cuts the silence to whole milliseconds: 1234567890 ns becomes
    // 1234000000 ns.
    line +=
        ", silent " + text::formatDuration(Duration(sym.longestSilenceNs / kNsPerMs * kNsPerMs));
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace mdp::driver
