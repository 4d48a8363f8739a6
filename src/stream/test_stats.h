#pragma once
// The run's counters, filled by the collection loop and read by the results report.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/stats/histogram.h"
#include "platform/stats/slot_series.h"
#include "platform/stats/window_histogram.h"
#include "stream/market_tick.h"

namespace mdp::stream {

// Hashes string and string_view alike, so the hot path finds a symbol's counter
// without building a std::string.
struct SymbolHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The one owning copy of each tracked symbol's bytes: every other record of the run that
// names a symbol (its timing, the stored lengths, the report rows) holds a view of this
// map's key, which stays put while the map lives (nodes never move).
using SymbolCounts = std::unordered_map<std::string, int64_t, SymbolHash, std::equal_to<>>;

// Tick latency, the read time minus the tick's time stamp, in nanoseconds: at most 1 %
// off from 1 µs to beyond an hour (about 19 KB).
using LatencyHistogram = stats::LogLinearHistogram<7, 2369>;
// A symbol's tick latency, kept in units of 2^14 ns (about 16.4 µs) in a window of
// log-linear buckets (32 to each power of two): every quantile within 8.2 µs or 1.6 %,
// whichever is larger, up to about 72 minutes; above that it reads as the symbol's
// maximum. 32 bytes, plus, once it has a latency, 8 bytes for each power of two between
// its lowest and highest and 128 for each power of two that holds one (about 0.7 KB for
// latencies from 0.1 ms to 2 ms; 3.3 KB at most).
class SymbolLatency {
 public:
  void add(uint64_t ns) { units_.add(ns >> kShift); }
  uint64_t count() const { return units_.count(); }
  // A unit stands for the 2^14 ns that begin at it: its middle is the reading.
  double quantileNs(double q) const { return (units_.quantile(q) + 0.5) * kUnitNs; }
  double maxNs() const { return (static_cast<double>(units_.max()) + 0.5) * kUnitNs; }
  size_t bytes() const { return sizeof(*this) + units_.heldBytes(); }

 private:
  static constexpr int kShift = 14;
  static constexpr double kUnitNs = 1 << kShift;
  stats::WindowHistogram<6, 768> units_;
};

// Ticks per second across the collection, valid ([0]) and invalid ([1]), by the wall-clock
// time each was read: one point per second, up to a day's worth; a longer period merges
// neighbouring points so the series never holds more than kRatePointCap of them.
using TickRateSeries = stats::SlotSeries<2>;
inline constexpr int64_t kRateSlotNs = 1'000'000'000;
inline constexpr size_t kRatePointCap = 86'400;

using FaultCounts = std::array<int64_t, kTickFaultCount>;  // by TickFault, kNone left out

// One symbol's ticks per slot of the collection, by the wall-clock time each was read, for
// the reports' activity strip: slots of kRateSlotNs from TestStats::StartTime, doubled in
// width while a row would pass kActivityCellCap cells. Kept for the first
// kActivitySymbolCap symbols seen, and only when a report asks for it.
using SymbolActivity = stats::SlotSeries<1>;
inline constexpr size_t kActivityCellCap = 600;
inline constexpr size_t kActivitySymbolCap = 1'000;

// The feed's timing and faults for one symbol. Times are wall-clock readings of when the
// message was read.
struct SymbolTiming {
  int64_t FirstReadNs = 0;  // 0 until the first tick
  int64_t LastReadNs = 0;
  int64_t LongestGapNs = 0;      // between two of its ticks; the period's ends are added later
  int64_t LongestGapFromNs = 0;  // the read time of the tick that began that gap
  int64_t LastStampMs = 0;       // the time stamp of its last tick that had one; 0: none
  int64_t Invalid = 0;
  int64_t* Count = nullptr;                    // the symbol's counter in TestStats::Symbols
  std::unique_ptr<FaultCounts> InvalidByRule;  // made at the symbol's first invalid tick
  // Ticks stamped at or before their reading; holds no counters until the first, so a
  // run that does not measure keeps none.
  SymbolLatency Latency;
  // Its ticks per slot (see SymbolActivity); null when not kept.
  std::unique_ptr<SymbolActivity> Activity;
};

// Keyed by views of TestStats::Symbols' keys, so it must not outlive that map.
using SymbolTimings =
    std::unordered_map<std::string_view, SymbolTiming, SymbolHash, std::equal_to<>>;

// The run's feed measurements beside the counters.
struct FeedTiming {
  LatencyHistogram Latency;     // latencies of zero or more
  uint64_t LatencySumNs = 0;    // their sum
  int64_t NegativeCount = 0;    // ticks stamped after they were read: the clocks disagree
  int64_t MinNegativeNs = 0;    // the most negative latency
  FaultCounts InvalidByRule{};  // every invalid tick under the first rule it broke
  SymbolTimings Symbols;        // the same keys as TestStats::Symbols
  TickRateSeries Rate;          // from TestStats::StartTime to the loop's end, finished
};

// The feed's end before the period's: a read that returned its error while the period ran.
struct FeedLoss {
  int64_t AtWallNs = 0;           // when the read returned its error
  int64_t LastMessageWallNs = 0;  // the read time of the last message; 0: none or not measured
  std::string Cause;              // the read's error text, as the connection gave it
};

// Invariant: TicksReceived == TicksValid + TicksInvalid == the sum of Symbols' counts +
// UntrackedTicks.
struct TestStats {
  int64_t TicksReceived = 0;
  int64_t TicksValid = 0;
  int64_t TicksInvalid = 0;
  SymbolCounts Symbols;  // every counted tick of a tracked symbol, the empty one included
  // Ticks whose symbol is not tracked: past the cap on distinct symbols, or too long
  // (collector.h). Only their number is kept, not their symbols.
  int64_t UntrackedTicks = 0;
  Instant StartTime;
  Instant EndTime;
  FeedTiming Timing;
  std::optional<FeedLoss> FeedLost;  // unset when the feed lasted the period
};

}  // namespace mdp::stream
