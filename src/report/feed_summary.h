#pragma once
// The feed's measurements of stage 5 read out for the reports: latency quantiles, the
// apparent clock offset, invalid ticks by rule, and per symbol its counts, first tick,
// longest silence and latency. Computed once per run, after the collection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "stream/test_stats.h"

namespace mdp::report {

struct SymbolSummary {
  std::string_view symbol;  // raw feed bytes, the key in TestStats::Symbols
  int64_t received = 0;
  int64_t valid = 0;
  int64_t invalid = 0;
  const stream::FaultCounts* invalidByRule = nullptr;  // null when it had no invalid tick
  int64_t firstTickNs = 0;           // from the start of collection to its first tick
  int64_t longestSilenceNs = 0;      // see summarizeFeed
  int64_t longestSilenceFromNs = 0;  // when that silence began, from the start of collection
  uint64_t latencyCount = 0;         // ticks with a latency of zero or more
  double p50Ms = 0;
  double p99Ms = 0;
  double maxMs = 0;
};

// The feed's end before the period's (stream::FeedLoss), from the start of collection.
struct FeedLost {
  int64_t atNs = 0;
  std::optional<int64_t> lastMessageNs;  // unset when no message was read
  std::string cause;                     // console-safe; the run frame masks its secrets
};

struct FeedSummary {
  uint64_t latencyCount = 0;  // ticks with a latency of zero or more
  uint64_t p50Ns = 0;
  uint64_t p90Ns = 0;
  uint64_t p99Ns = 0;
  uint64_t p999Ns = 0;
  uint64_t maxNs = 0;
  int64_t negativeCount = 0;  // ticks stamped after they were read
  int64_t minNegativeNs = 0;  // the lowest such latency: the apparent clock offset
  stream::FaultCounts invalidByRule{};
  std::vector<SymbolSummary> symbols;  // in byte order of the symbol
  int64_t longestSilenceNs = 0;        // the longest over all symbols
  std::optional<FeedLost> lost;        // unset when the feed lasted the period
};

// Reads `stats` (StartTime and EndTime set), which must outlive the summary. A symbol's longest
// silence is the longest interval between consecutive points of: the start of collection, each of
// its ticks, and the end of collection.
FeedSummary summarizeFeed(const stream::TestStats& stats);

// Milliseconds for display and the reports: "12.345".
std::string formatMs(double ms);

// A duration as the reasons and the feed's events give it: seconds with one decimal
// ("4.1s"), or whole milliseconds under one second ("700ms").
std::string formatEvidenceDuration(int64_t ns);

// "Feed lost at 5.0s of 10.0s (last message at 3.0s): <cause>"; without "of …" when
// `periodNs` is 0 or less, and "(no message)" when none was read.
std::string feedLostText(const FeedLost& lost, int64_t periodNs);

}  // namespace mdp::report
