#pragma once
// How a feed message is read into a MarketTick: its JSON members, declared once for the
// decoder and for the JSON fuzz target.

#include "platform/json/binding.h"
#include "stream/market_tick.h"

namespace mdp::stream {

inline constexpr json::Field kMarketTickFields[] = {
    json::field<&MarketTick::Type>("type"),     json::field<&MarketTick::Symbol>("symbol"),
    json::field<&MarketTick::Bid>("bid"),       json::field<&MarketTick::Ask>("ask"),
    json::field<&MarketTick::Spread>("spread"), json::field<&MarketTick::Timestamp>("timestamp"),
    json::field<&MarketTick::LP>("lp"),
};
inline constexpr auto kMarketTickRecord = json::record<MarketTick>("MarketTick", kMarketTickFields);

}  // namespace mdp::stream
