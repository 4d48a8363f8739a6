#pragma once
// One tick message of the feed: the record, how a whole feed message becomes one, the
// fixed rules that judge it valid, and the text form the invalid-tick line prints. Plain
// values only: no I/O, and the wall clock comes in as a Clock.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/base/units.h"

namespace mdp::stream {

struct MarketTick {
  std::string Type;       // "type"; the loop counts only "market_tick"
  std::string Symbol;     // "symbol"
  double Bid = 0;         // "bid"
  double Ask = 0;         // "ask"
  double Spread = 0;      // "spread", as the backend sends it; never consulted
  int64_t Timestamp = 0;  // "timestamp", milliseconds since the Unix epoch
  std::string LP;         // "lp"; never consulted
};

// Decodes one whole feed message into `tick`. `tick` is first reset to the zero record
// (its strings cleared but keeping their capacity, so a loop that reuses one record does
// not allocate for ticks whose texts hold no escapes). The message must be exactly one
// JSON value with at most whitespace around it; a syntax error, a member of the wrong
// kind, a timestamp that is not an integer literal within int64, a price beyond the double
// range, or a top-level value that is neither an object nor null fails, with the reader's
// error text. A top-level null gives the zero record. After a failure `tick` must not be
// used.
Status decodeTick(std::string_view message, MarketTick& tick);

// The seven rules, in order: a non-empty symbol; bid > 0; ask > 0; bid < ask; a spread of
// (ask - bid) / bid * 10000 of at most 50, computed in double with no tolerance; a non-zero
// timestamp; an age (wall clock minus the timestamp, in saturating int64 nanoseconds) of at
// most 60 s, a future timestamp being valid. The wall clock is read once, and only when
// the first six rules have passed. Returns true for a valid tick.
bool validateTick(const MarketTick& tick, const Clock& clock);

// The seven rules by name, for counting invalid ticks under the first rule each broke.
enum class TickFault : uint8_t {
  kNone,
  kEmptySymbol,
  kBidNotPositive,
  kAskNotPositive,
  kBidNotBelowAsk,
  kSpreadTooWide,
  kZeroTimestamp,
  kTooOld,
};
inline constexpr size_t kTickFaultCount = 7;  // the rules, kNone left out

// The first rule `tick` breaks, or kNone: exactly validateTick's judgement, with the clock
// read the same way.
TickFault tickFault(const MarketTick& tick, const Clock& clock);

// tickFault() for a loop that checks many ticks against one clock: the clock's coarse
// slack, which never changes, is read once. `clock` must outlive this.
class TickRules {
 public:
  explicit TickRules(const Clock& clock)
      : clock_(clock), freshNs_(std::min(kMaxAgeNs, kMaxAgeNs - clock.wallCoarseSlackNs())) {}

  // Inline for the common case, a tick that passes every rule: the first six in one
  // test (a NaN fails it too), then an age by the coarse clock clearly within the limit.
  // Anything else is judged rule by rule, out of line, with the same clock reading.
  TickFault fault(const MarketTick& tick) const {
    if (tick.Symbol.empty() || !(tick.Bid > 0) || !(tick.Bid < tick.Ask) ||
        !((tick.Ask - tick.Bid) / tick.Bid * 10000 <= kMaxSpreadBp) || tick.Timestamp == 0)
        [[unlikely]]
      return ruleByRule(tick);
    const int64_t coarseNs = clock_.wallNowCoarseNs();
    int64_t stampNs = 0;
    int64_t age = 0;
    if (!__builtin_mul_overflow(tick.Timestamp, kNsPerMs, &stampNs) &&
        !__builtin_sub_overflow(coarseNs, stampNs, &age) && age <= freshNs_) [[likely]]
      return TickFault::kNone;
    return ageFault(tick.Timestamp, coarseNs);
  }

 private:
  static constexpr double kMaxSpreadBp = 50;
  static constexpr int64_t kMaxAgeNs = 60 * kNsPerSecond;

  TickFault ruleByRule(const MarketTick& tick) const;
  // The last rule, given the coarse clock's reading.
  TickFault ageFault(int64_t timestampMs, int64_t coarseNs) const;

  const Clock& clock_;
  // An age by the coarse clock up to this is within the limit by the exact clock too.
  int64_t freshNs_;
};

// The rule's short name for reports ("empty_symbol", "bid_not_positive", "ask_not_positive",
// "bid_not_below_ask", "spread_above_50bp", "zero_timestamp", "older_than_60s"; "none").
std::string_view tickFaultName(TickFault fault);

// The record text form: "{Type Symbol Bid Ask Spread Timestamp LP}", fields separated by
// single blanks, texts as they are but console-safe (text/console_safe.h), the doubles in
// the shortest round-trip form (1e-05, 2.5e+06, 1.0855), the timestamp in decimal. A text
// longer than kTickTextFieldBytes shows its first bytes up to that many (a character of
// UTF-8 is not split), then "…(+N bytes)" with the number of bytes left out.
inline constexpr size_t kTickTextFieldBytes = 256;
std::string tickText(const MarketTick& tick);

}  // namespace mdp::stream
