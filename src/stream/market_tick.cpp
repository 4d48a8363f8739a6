#include "stream/market_tick.h"

#include <limits>

#include "platform/base/units.h"
#include "platform/json/ordered_reader.h"
#include "platform/text/console_safe.h"
#include "platform/text/format.h"
#include "stream/market_tick_json.h"

namespace mdp::stream {
namespace {

// now - (the point `timestampMs` names), in nanoseconds, saturated to the int64 range.
// Mostly the time stamp in nanoseconds and the difference fit in int64 and are the exact
// answer; otherwise seconds and nanoseconds apart give it without overflow.
int64_t ageNs(int64_t nowNs, int64_t timestampMs) {
  int64_t stampNs = 0;
  int64_t age = 0;
  if (!__builtin_mul_overflow(timestampMs, kNsPerMs, &stampNs) &&
      !__builtin_sub_overflow(nowNs, stampNs, &age)) [[likely]]
    return age;
  int64_t tickSec = timestampMs / 1000;
  int64_t tickNsec = (timestampMs % 1000) * kNsPerMs;
  if (tickNsec < 0) {
    tickSec -= 1;
    tickNsec += kNsPerSecond;
  }
  int64_t nowSec = nowNs / kNsPerSecond;
  int64_t nowNsec = nowNs % kNsPerSecond;
  if (nowNsec < 0) {
    nowSec -= 1;
    nowNsec += kNsPerSecond;
  }
  // Neither difference can overflow: |sec| < 2^63 / 1000 and both nsec lie in [0, 1e9).
  const int64_t diffSec = nowSec - tickSec;
  const int64_t diffNsec = nowNsec - tickNsec;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t whole = 0;
  if (__builtin_mul_overflow(diffSec, kNsPerSecond, &whole))
    return diffSec > 0 ? kMax : kMin;
  if (__builtin_add_overflow(whole, diffNsec, &age))
    return diffNsec > 0 ? kMax : kMin;
  return age;
}

// The zero record, strings cleared but keeping their capacity.
void resetTick(MarketTick& tick) {
  tick.Type.clear();
  tick.Symbol.clear();
  tick.Bid = 0;
  tick.Ask = 0;
  tick.Spread = 0;
  tick.Timestamp = 0;
  tick.LP.clear();
}

// Appends a text field of the record text form, cut to kTickTextFieldBytes.
void appendField(std::string& out, std::string_view field) {
  if (field.size() <= kTickTextFieldBytes) {
    text::appendConsoleSafe(out, field);
    return;
  }
  size_t cut = kTickTextFieldBytes;
  // Back to the start of a UTF-8 character: at most three continuation bytes.
  while (cut > kTickTextFieldBytes - 3 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80)
    --cut;
  text::appendConsoleSafe(out, field.substr(0, cut));
  out += "\u2026(+";
  out += std::to_string(field.size() - cut);
  out += " bytes)";
}

}  // namespace

Status decodeTick(std::string_view message, MarketTick& tick) {
  // The feed writes the members in the declared order, which the ordered reader takes
  // fastest; such a message sets every field, so only another one needs the reset.
  return json::readMessage<kMarketTickRecord>(message, tick, resetTick);
}

bool validateTick(const MarketTick& tick, const Clock& clock) {
  return tickFault(tick, clock) == TickFault::kNone;
}

TickFault tickFault(const MarketTick& tick, const Clock& clock) {
  return TickRules(clock).fault(tick);
}

TickFault TickRules::ruleByRule(const MarketTick& tick) const {
  if (tick.Symbol.empty())
    return TickFault::kEmptySymbol;
  if (tick.Bid <= 0)
    return TickFault::kBidNotPositive;
  if (tick.Ask <= 0)
    return TickFault::kAskNotPositive;
  if (tick.Bid >= tick.Ask)
    return TickFault::kBidNotBelowAsk;
  const double spreadBp = (tick.Ask - tick.Bid) / tick.Bid * 10000;
  if (spreadBp > kMaxSpreadBp)
    return TickFault::kSpreadTooWide;
  if (tick.Timestamp == 0)
    return TickFault::kZeroTimestamp;
  return ageFault(tick.Timestamp, clock_.wallNowCoarseNs());
}

TickFault TickRules::ageFault(int64_t timestampMs, int64_t coarseNs) const {
  // The coarse reading is never ahead of the exact clock and at most `slack` behind it,
  // so an age it puts clearly inside or beyond the limit is the exact clock's answer too.
  // Only a tick within `slack` of the limit needs the exact, dearer reading.
  const int64_t lowestAge = ageNs(coarseNs, timestampMs);
  if (lowestAge > kMaxAgeNs)
    return TickFault::kTooOld;
  if (lowestAge <= freshNs_)
    return TickFault::kNone;
  return ageNs(clock_.wallNowNs(), timestampMs) <= kMaxAgeNs ? TickFault::kNone
                                                             : TickFault::kTooOld;
}

std::string_view tickFaultName(TickFault fault) {
  switch (fault) {
    case TickFault::kNone:
      return "none";
    case TickFault::kEmptySymbol:
      return "empty_symbol";
    case TickFault::kBidNotPositive:
      return "bid_not_positive";
    case TickFault::kAskNotPositive:
      return "ask_not_positive";
    case TickFault::kBidNotBelowAsk:
      return "bid_not_below_ask";
    case TickFault::kSpreadTooWide:
      return "spread_above_50bp";
    case TickFault::kZeroTimestamp:
      return "zero_timestamp";
    case TickFault::kTooOld:
      return "older_than_60s";
  }
  return "none";
}

std::string tickText(const MarketTick& tick) {
  std::string out = "{";
  appendField(out, tick.Type);
  out += ' ';
  appendField(out, tick.Symbol);
  out += ' ';
  out += text::formatShortest(tick.Bid);
  out += ' ';
  out += text::formatShortest(tick.Ask);
  out += ' ';
  out += text::formatShortest(tick.Spread);
  out += ' ';
  out += std::to_string(tick.Timestamp);
  out += ' ';
  appendField(out, tick.LP);
  out += '}';
  return out;
}

}  // namespace mdp::stream
