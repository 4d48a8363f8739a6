/*
 * Condenses the counters and timings of a collection into the summary that the console and JSON
 * reports read. summarizeFeed turns wall-clock times into offsets from the start and picks each
 * symbol's longest silence, then sorts the symbols. The small formatters beside it give durations
 * and the loss of the feed one wording. The summary borrows symbol names and fault counts from the
 * statistics instead of copying them.
 */
#include "report/feed_summary.h"

#include <algorithm>

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/format.h"

namespace mdp::report {
namespace {

// Wall-clock differences can come out negative when the clock is set back; such offsets are shown
// as 0.
int64_t atLeastZero(int64_t v) {
  return v < 0 ? 0 : v;
}

}  // namespace

std::string formatMs(double ms) {
  return text::formatFixed(ms, 3);
}

// Rounding comes before the comparison, so "1000ms" cannot appear: 999,500,000 ns rounds to 1000
// and is given as "1.0s", while 999,499,999 stays "999ms".
std::string formatEvidenceDuration(int64_t ns) {
  if (const int64_t ms = (ns + kNsPerMs / 2) / kNsPerMs; ms < 1000)
    return std::to_string(ms) + "ms";
  return text::formatFixed(nsToSeconds(ns), 1) + "s";
}

std::string feedLostText(const FeedLost& lost, int64_t periodNs) {
  std::string out = "Feed lost at " + formatEvidenceDuration(lost.atNs);
  if (periodNs > 0)
    out += " of " + formatEvidenceDuration(periodNs);
  out += lost.lastMessageNs
             ? " (last message at " + formatEvidenceDuration(*lost.lastMessageNs) + ")"
             : std::string(" (no message)");
  return out + ": " + lost.cause;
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
    // Without a timing entry the fields keep their zeros, and valid equals received.
    if (auto it = t.Symbols.find(symbol); it != t.Symbols.end()) {
      const stream::SymbolTiming& st = it->second;
      sym.invalid = st.Invalid;
      sym.invalidByRule = st.InvalidByRule.get();
      sym.firstTickNs = atLeastZero(st.FirstReadNs - start);
      // Three candidates compete. With ticks at 2 s and 7 s and the end at 9 s, the opening
      // silence is 2 s, the gap of 5 s from 2 s replaces it, and the closing 2 s does not. On a
      // tie the earlier candidate stays, since the comparisons are strict.
      sym.longestSilenceNs = sym.firstTickNs;  // from the start
      if (st.LongestGapNs > sym.longestSilenceNs) {
        sym.longestSilenceNs = st.LongestGapNs;
        sym.longestSilenceFromNs = atLeastZero(st.LongestGapFromNs - start);
      }
      if (const int64_t toEnd = atLeastZero(end - st.LastReadNs); toEnd > sym.longestSilenceNs) {
        sym.longestSilenceNs = toEnd;
        sym.longestSilenceFromNs = atLeastZero(st.LastReadNs - start);
      }
      sym.latencyCount = st.Latency.count();
      if (sym.latencyCount > 0) {
        sym.p50Ms = nsToMs(st.Latency.quantileNs(0.5));
        sym.p99Ms = nsToMs(st.Latency.quantileNs(0.99));
        sym.maxMs = nsToMs(st.Latency.maxNs());
      }
    }
    sym.valid = sym.received - sym.invalid;
    s.longestSilenceNs = std::max(s.longestSilenceNs, sym.longestSilenceNs);
    s.symbols.push_back(std::move(sym));
  }
  if (const auto& loss = stats.FeedLost) {
    s.lost =
        FeedLost{atLeastZero(loss->AtWallNs - start), std::nullopt, text::consoleSafe(loss->Cause)};
    // A time of 0 stands for no message, so the field stays unset and the text says "(no
    // message)".
    if (loss->LastMessageWallNs != 0)
      s.lost->lastMessageNs = atLeastZero(loss->LastMessageWallNs - start);
  }
  // Views compare as unsigned bytes, so the order does not depend on the locale.
  std::sort(s.symbols.begin(), s.symbols.end(),
            [](const SymbolSummary& a, const SymbolSummary& b) { return a.symbol < b.symbol; });
  return s;
}

}  // namespace mdp::report
