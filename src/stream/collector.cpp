#include "stream/collector.h"

#include <string>

#if __has_include("stream/market_tick.h")  // TEMP until the tick record lands
#include "stream/market_tick.h"
#define MDP_HAVE_TICK 1
#endif

namespace mdp::stream {

void collectTicks(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                  console::Console& console, TestStats& stats) {
#ifndef MDP_HAVE_TICK
  (void)source, (void)clock, (void)console, (void)stats;
  timer.waitExpired();
  return;
#else
  MarketTick tick;  // one record, reused: decoding resets it and keeps its capacity
  while (!timer.expired()) {
    const Result<std::string_view> message = source.nextMessage(kReadLimit);
    if (!message) {
      timer.waitExpired();
      break;
    }
    if (!decodeTick(*message, tick).ok()) continue;
    if (tick.Type != "market_tick") continue;

    ++stats.TicksReceived;
    auto it = stats.Symbols.find(std::string_view(tick.Symbol));
    if (it == stats.Symbols.end()) it = stats.Symbols.emplace(tick.Symbol, 0).first;
    ++it->second;

    if (validateTick(tick, clock)) {
      ++stats.TicksValid;
    } else {
      ++stats.TicksInvalid;
      console.out("   Invalid tick: " + tickText(tick));
    }
    if (stats.TicksReceived % 500 == 0) {
      console.out("   Received " + std::to_string(stats.TicksReceived) + " ticks, " +
                  std::to_string(stats.TicksValid) + " valid");
    }
  }
#endif
}

}  // namespace mdp::stream
