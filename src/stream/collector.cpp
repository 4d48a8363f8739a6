#include "stream/collector.h"

#include <string>

#include "stream/market_tick.h"

namespace mdp::stream {

void collectTicks(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                  console::Console& console, TestStats& stats) {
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
}

}  // namespace mdp::stream
