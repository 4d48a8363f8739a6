#include "stream/collector.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/units.h"
#include "stream/market_tick.h"

namespace mdp::stream {
namespace {

// Finds a symbol's counter in front of the map: a feed repeats a few symbols, so a small
// direct-mapped cache answers most ticks. A symbol of up to 16 bytes is keyed by its length
// and two eight-byte words that together hold every one of its bytes, so the cache compares
// it in three word compares and hashes it in a few instructions; a longer one goes to the
// map every time. The map's values never move, so the cache can point into it. The cache
// holds the symbol's counter and its timing record, both found on the same miss, so a hit
// counts the tick with no load between the slot and the counter.
//
// A symbol is tracked only while fewer than `maxSymbols` are and when it is at most
// kMaxSymbolBytes long; any other one counts in one record for all of them, whose counter
// is TestStats::UntrackedTicks, so the hot path is the same for both. The symbol's bytes
// are copied once, into the counts' key; the timing record is keyed by a view of it.
class SymbolTally {
 public:
  // The first `activitySymbols` symbols get an activity series from `activityStartNs`.
  SymbolTally(TestStats& stats, size_t maxSymbols, size_t activitySymbols, int64_t activityStartNs)
      : counts_(stats.Symbols),
        timings_(stats.Timing.Symbols),
        maxSymbols_(maxSymbols),
        activitySymbols_(activitySymbols),
        activityStartNs_(activityStartNs) {
    untracked_.Count = &stats.UntrackedTicks;
  }

  // Counts a tick of `symbol` and returns the symbol's timing record (the shared one of
  // the untracked symbols when it is not tracked).
  [[gnu::always_inline]] SymbolTiming& add(std::string_view symbol) {
    if (symbol.size() > kMaxCached) {
      SymbolTiming& timing = timingFor(symbol);
      ++*timing.Count;
      return timing;
    }
    const Key key = keyOf(symbol);
    Slot& slot = slots_[slotFor(key)];
    if (slot.key.size != key.size || slot.key.first != key.first || slot.key.last != key.last) {
      slot.key = key;
      slot.timing = &timingFor(symbol);
      slot.count = slot.timing->Count;
    }
    ++*slot.count;
    return *slot.timing;
  }

 private:
  static constexpr size_t kMaxCached = 16;
  static constexpr size_t kSlots = 256;
  static constexpr size_t kNoSize = SIZE_MAX;
  static_assert(kMaxCached <= kMaxSymbolBytes);

  struct Key {
    uint64_t first = 0;
    uint64_t last = 0;
    size_t size = 0;
  };
  struct Slot {
    Key key{0, 0, kNoSize};  // an empty slot's size matches no symbol's
    SymbolTiming* timing = nullptr;
    int64_t* count = nullptr;  // timing->Count
  };

  // At most 16 bytes: words that overlap when the symbol is shorter than 16, so that
  // together with the length they determine it.
  static Key keyOf(std::string_view s) {
    Key k;
    k.size = s.size();
    const char* p = s.data();
    const size_t n = s.size();
    if (n >= 8) {
      std::memcpy(&k.first, p, 8);
      std::memcpy(&k.last, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t a = 0;
      uint32_t b = 0;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      k.first = a;
      k.last = b;
    } else if (n > 0) {
      k.first = static_cast<unsigned char>(p[0]) |
                (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
                (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    return k;
  }

  // One multiplication: the slot is on the path from a tick's symbol to its counter. The
  // rotation keeps the two words from cancelling where they overlap, and the product's top
  // byte depends on every bit below it.
  static size_t slotFor(const Key& k) {
    const uint64_t h = (k.first ^ std::rotl(k.last, 29) ^ k.size) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 56) % kSlots;
  }

  // One map lookup on a cache miss: a symbol's timing record points to its counter. A
  // symbol too long to track is not even hashed. Once the map is full it never grows, so
  // a symbol untracked once stays untracked and the cache may keep that answer.
  SymbolTiming& timingFor(std::string_view symbol) {
    if (symbol.size() > kMaxSymbolBytes)
      return untracked_;
    auto it = timings_.find(symbol);
    if (it != timings_.end())
      return it->second;
    if (counts_.size() >= maxSymbols_)
      return untracked_;
    auto& [owned, count] = *counts_.emplace(std::string(symbol), 0).first;
    SymbolTiming& timing = timings_.try_emplace(std::string_view(owned)).first->second;
    timing.Count = &count;
    if (counts_.size() <= activitySymbols_) {
      timing.Activity =
          std::make_unique<SymbolActivity>(activityStartNs_, kRateSlotNs, kActivityCellCap);
    }
    return timing;
  }

  SymbolCounts& counts_;
  SymbolTimings& timings_;
  size_t maxSymbols_;
  size_t activitySymbols_;
  int64_t activityStartNs_;
  SymbolTiming untracked_;  // never read: the untracked symbols' timing is not reported
  std::array<Slot, kSlots> slots_;
};

// Exactly "market_tick", byte for byte; a fixed-size compare the compiler does inline.
bool isTickType(const std::string& type) {
  constexpr std::string_view kTickType = "market_tick";
  return type.size() == kTickType.size() &&
         std::memcmp(type.data(), kTickType.data(), kTickType.size()) == 0;
}

// Notes one tick's read time, latency and silence in the run's and the symbol's records.
// Latency is taken for every tick with a time stamp; a time stamp far outside the clock's
// range is held to it first, so the difference cannot overflow.
void measureTick(int64_t readNs, int64_t timestampMs, FeedTiming& feed, SymbolTiming& sym) {
  if (sym.FirstReadNs == 0) {
    sym.FirstReadNs = readNs;
  } else if (readNs - sym.LastReadNs > sym.LongestGapNs) {
    sym.LongestGapNs = readNs - sym.LastReadNs;
    sym.LongestGapFromNs = sym.LastReadNs;
  }
  sym.LastReadNs = readNs;
  if (sym.Activity)
    sym.Activity->add(readNs, 0);
  if (timestampMs == 0)
    return;
  sym.LastStampMs = timestampMs;
  // Within ±2^42 ms (year 141,000) the product and the difference fit in int64.
  constexpr int64_t kLimitMs = int64_t{1} << 42;
  const int64_t ms = timestampMs > kLimitMs    ? kLimitMs
                     : timestampMs < -kLimitMs ? -kLimitMs
                                               : timestampMs;
  const int64_t latencyNs = readNs - ms * kNsPerMs;
  if (latencyNs >= 0) {
    const auto ns = static_cast<uint64_t>(latencyNs);
    feed.Latency.add(ns);
    feed.LatencySumNs += ns;
    sym.Latency.add(ns);
  } else {
    ++feed.NegativeCount;
    if (latencyNs < feed.MinNegativeNs)
      feed.MinNegativeNs = latencyNs;
  }
}

void countFault(TickFault fault, FeedTiming& feed, SymbolTiming& sym) {
  const size_t rule = static_cast<size_t>(fault) - 1;
  ++feed.InvalidByRule[rule];
  ++sym.Invalid;
  if (!sym.InvalidByRule)
    sym.InvalidByRule = std::make_unique<FaultCounts>();
  ++(*sym.InvalidByRule)[rule];
}

// Messages the loop asks its source for in one call.
constexpr size_t kMessageBatch = 64;

// The loop of collectTicks(), compiled once with the feed timing and once without, so
// that a run without it pays nothing for it: no read time, no last read kept for a lost
// feed, no test of the mode per tick. The progress line is due when the count of ticks
// reaches a multiple of kProgressTicks; a countdown tells when, in place of a division.
template <bool kMeasure>
void collectLoop(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                 console::Console& console, TestStats& stats, size_t maxSymbols,
                 size_t activitySymbols) {
  constexpr int64_t kProgressTicks = 500;
  MarketTick tick;  // one record, reused: decoding resets it and keeps its capacity
  SymbolTally tally(stats, maxSymbols, kMeasure ? activitySymbols : 0, stats.StartTime.wallNs);
  const TickRules rules(clock);
  TickRateSeries& rate = stats.Timing.Rate;
  rate = TickRateSeries(stats.StartTime.wallNs, kRateSlotNs, kRatePointCap);
  int64_t lastReadNs = 0;  // of the last message, when measured
  int64_t untilProgress = kProgressTicks - stats.TicksReceived % kProgressTicks;
  // The messages of one call of the source, taken one at a time: the timer is still looked
  // at before each, and what is left of a batch when it has expired is never looked at.
  std::array<Message, kMessageBatch> batch;
  size_t taken = 0;
  size_t held = 0;
  while (!timer.expired()) {
    if (taken == held) {
      const Result<size_t> read = source.nextMessages(kReadLimit, batch);
      if (!read) {
        // The feed ended before the period: noted, and the period is still waited out.
        if (!timer.expired())
          stats.FeedLost = FeedLoss{clock.wallNowNs(), lastReadNs, read.error().text()};
        timer.waitExpired();
        break;
      }
      held = *read;
      taken = 0;
    }
    const Message* message = &batch[taken++];
    int64_t readNs = 0;
    if constexpr (kMeasure) {
      readNs = message->readWallNs != 0 ? message->readWallNs : clock.wallNowNs();
      lastReadNs = readNs;
    }
    if (!decodeTick(message->text, tick).ok())
      continue;
    if (!isTickType(tick.Type))
      continue;

    ++stats.TicksReceived;
    SymbolTiming& sym = tally.add(tick.Symbol);
    const TickFault fault = rules.fault(tick);
    if constexpr (kMeasure) {
      measureTick(readNs, tick.Timestamp, stats.Timing, sym);
      rate.add(readNs, fault == TickFault::kNone ? 0 : 1);
    }

    if (fault == TickFault::kNone) {
      ++stats.TicksValid;
    } else {
      ++stats.TicksInvalid;
      countFault(fault, stats.Timing, sym);
      console.out("   Invalid tick: " + tickText(tick));
    }
    if (--untilProgress == 0) {
      untilProgress = kProgressTicks;
      console.out("   Received " + std::to_string(stats.TicksReceived) + " ticks, " +
                  std::to_string(stats.TicksValid) + " valid");
    }
  }
  if constexpr (kMeasure) {
    const int64_t endNs = clock.wallNowNs();
    rate.finish(endNs);
    if (activitySymbols > 0) {
      for (auto& [symbol, timing] : stats.Timing.Symbols) {
        if (timing.Activity)
          timing.Activity->finish(endNs);
      }
    }
  }
}

}  // namespace

void collectTicks(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                  console::Console& console, TestStats& stats, bool measureTiming,
                  size_t maxSymbols, size_t activitySymbols) {
  if (measureTiming)
    collectLoop<true>(source, timer, clock, console, stats, maxSymbols, activitySymbols);
  else
    collectLoop<false>(source, timer, clock, console, stats, maxSymbols, 0);
}

}  // namespace mdp::stream
