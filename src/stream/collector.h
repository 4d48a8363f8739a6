#pragma once
// The collection loop: reads messages until the period's timer has expired, keeps the
// tick messages, counts them in total, per symbol, valid and invalid, and prints every
// invalid tick and a progress line every 500 ticks. It never writes to the feed, never
// reconnects and cannot fail. It also counts invalid ticks under the first rule each broke
// and, when asked, measures tick latency and each symbol's silences (stats.Timing).

#include "platform/base/clock.h"
#include "platform/base/timer.h"
#include "platform/console/console.h"
#include "stream/message_source.h"
#include "stream/test_stats.h"

namespace mdp::stream {

// How long one read may wait for the next message.
inline constexpr Duration kReadLimit = std::chrono::seconds(2);

// The bounds on what is kept per symbol: at most this many distinct symbols are tracked
// by default, and a longer symbol never is. A tick of a symbol not tracked counts in
// everything but TestStats::Symbols and the per-symbol timing, in UntrackedTicks instead.
inline constexpr size_t kDefaultMaxSymbols = 100'000;
inline constexpr size_t kMaxSymbolBytes = 1024;

// Fills `stats` (whose StartTime the caller has set) from `source` until `timer` has
// expired; the timer is looked at only between reads. After the first failed read nothing
// more can arrive, so the loop waits for the timer instead of spinning. `clock` gives the
// wall-clock time that tick ages are measured against, and the read time of a message when
// `source` does not give one. Without `measureTiming` the latency histograms, read times
// and silences stay empty and the loop does no work for them. At most `maxSymbols`
// (at least 1) distinct symbols, each of at most kMaxSymbolBytes, are tracked. When
// measuring, the first `activitySymbols` symbols tracked also count their ticks per slot
// (SymbolTiming::Activity); with 0, none does and the loop does no work for it.
void collectTicks(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                  console::Console& console, TestStats& stats, bool measureTiming = true,
                  size_t maxSymbols = kDefaultMaxSymbols, size_t activitySymbols = 0);

}  // namespace mdp::stream
