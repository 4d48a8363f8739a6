/*
 * Checks how a JSON message becomes a tick record, which rule a bad tick breaks first, and how a
 * record is printed. The larger tests are tables of inputs with exact expected results, so a
 * changed message, boundary or rule order shows up as one named row. Time comes from clocks set to
 * fixed values, which keeps the age results independent of when the tests run. The replaced global
 * allocation functions serve the whole test program, but count only while a test has the flag
 * raised.
 */
#include "stream/market_tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

// Counts heap allocations made while a test asks for it, to hold the decoder to its
// promise of not allocating for ordinary ticks.
namespace {
std::atomic<bool> gCountAllocations{false};
// Raising the flag does not reset this total; a test zeroes it before the stretch it measures.
std::atomic<long> gAllocations{0};
}  // namespace

// The standard array and nothrow forms of new forward here by default, so string buffers are
// counted too. Over-aligned allocations go through a different overload and are not.
void* operator new(std::size_t size) {
  if (gCountAllocations.load(std::memory_order_relaxed))
    gAllocations.fetch_add(1);
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size zero.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
// Has to be replaced together with operator new: the memory came from malloc, so only free may
// take it back.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace mdp::stream {
namespace {

constexpr int64_t kNowMs = 1'700'000'000'000;
// Ticks carry milliseconds and clocks answer in nanoseconds. The product is 1.7e18, which fits in
// int64_t (maximum about 9.22e18).
constexpr int64_t kNowNs = kNowMs * 1'000'000;

// A clock that counts how often the wall clock is read.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(int64_t wallNs) : wall_(wallNs) {}
  int64_t wallNowNs() const override {
    ++reads_;
    return wall_;
  }
  int64_t monoNowNs() const override { return 0; }
  int reads() const { return reads_; }

 private:
  int64_t wall_;
  // Mutable because the counting happens inside a const method; a plain int, so one clock belongs
  // to one thread.
  mutable int reads_ = 0;
};

// A tick that passes validation at kNowNs: its age is zero and its spread is under 2 basis points.
// Tests change single fields of it, so a failure can be put down to that change.
MarketTick goodTick() {
  MarketTick t;
  t.Type = "market_tick";
  t.Symbol = "EURUSD";
  t.Bid = 1.0855;
  t.Ask = 1.0857;
  t.Timestamp = kNowMs;
  return t;
}

// The adjacent raw literals join into one message. Its seven fields all differ from the empty
// record, so a value left over from an earlier decode is noticeable.
constexpr std::string_view kMessage =
    R"({"type":"market_tick","symbol":"EURUSD","bid":1.0855,"ask":1.0857,"spread":1.8,)"
    R"("timestamp":1700000000000,"lp":"LP1"})";

TEST(MarketTickTest, DecodesAWholeMessage) {
  MarketTick t;
  ASSERT_TRUE(decodeTick(kMessage, t));
  EXPECT_EQ(t.Type, "market_tick");
  EXPECT_EQ(t.Symbol, "EURUSD");
  // Exact comparison is intended: the decoder must produce the same double as the compiler does
  // for the same digits.
  EXPECT_EQ(t.Bid, 1.0855);
  EXPECT_EQ(t.Ask, 1.0857);
  EXPECT_EQ(t.Spread, 1.8);
  EXPECT_EQ(t.Timestamp, 1'700'000'000'000);
  EXPECT_EQ(t.LP, "LP1");
}

TEST(MarketTickTest, StartsFromTheZeroRecordEachTime) {
  MarketTick t;
  ASSERT_TRUE(decodeTick(kMessage, t));
  // Decodes into the record already filled above. Keys match whatever their case, a null symbol
  // leaves the string empty, and fields the message lacks go back to zero.
  ASSERT_TRUE(decodeTick(R"({"Type":"market_tick","ASK":2,"symbol":null})", t));
  EXPECT_EQ(t.Type, "market_tick");
  EXPECT_EQ(t.Symbol, "");
  EXPECT_EQ(t.Bid, 0);
  EXPECT_EQ(t.Ask, 2);
  EXPECT_EQ(t.Spread, 0);
  EXPECT_EQ(t.Timestamp, 0);
  EXPECT_EQ(t.LP, "");
  ASSERT_TRUE(decodeTick(kMessage, t));
  // A bare null is accepted as a message and also clears the record.
  ASSERT_TRUE(decodeTick(" null\n", t));
  EXPECT_EQ(t.Type, "");
  EXPECT_EQ(t.Symbol, "");
  EXPECT_EQ(t.Bid, 0);
  EXPECT_EQ(t.Timestamp, 0);
}

TEST(MarketTickTest, RejectsMessagesThatAreNotOneWellTypedTick) {
  struct Case {
    std::string message;
    std::string_view error;
  };
  const std::string body = std::string(kMessage);
  // Error texts are compared whole. A number of the right JSON kind that does not fit is quoted in
  // the error, while a wrong kind is only named. An integer field takes no fraction or exponent,
  // so 1.7e12 fails although its value is whole; 1e400 fails because it exceeds the range of a
  // double.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {body.substr(0, body.size() - 1), "unexpected end of JSON input"},
      {body + "x", "invalid character 'x' after top-level value"},
      {body + body, "invalid character '{' after top-level value"},
      {"[]", "json: cannot decode array into value of type MarketTick"},
      {"\"market_tick\"", "json: cannot decode string into value of type MarketTick"},
      {R"({"type":"market_tick","timestamp":1700000000000.5})",
       R"(json: cannot decode number 1700000000000.5 into "timestamp" of type int64)"},
      {R"({"type":"market_tick","timestamp":1.7e12})",
       R"(json: cannot decode number 1.7e12 into "timestamp" of type int64)"},
      {R"({"type":"market_tick","timestamp":"1700000000000"})",
       R"(json: cannot decode string into "timestamp" of type int64)"},
      {R"({"type":"market_tick","bid":1e400})",
       R"(json: cannot decode number 1e400 into "bid" of type float64)"},
      {R"({"type":"market_tick","bid":"1.1"})",
       R"(json: cannot decode string into "bid" of type float64)"},
      {R"({"type":"market_tick","spread":[1]})",
       R"(json: cannot decode array into "spread" of type float64)"},
      {R"({"type":"market_tick","lp":7})",
       R"(json: cannot decode number into "lp" of type string)"},
      {R"({"type":1})", R"(json: cannot decode number into "type" of type string)"},
      {R"({"bid":NaN})", "invalid character 'N' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    MarketTick t;
    Status s = decodeTick(c.message, t);
    // Fatal, so that error() is not asked of a status that succeeded.
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().text(), c.error) << c.message;
  }
}

TEST(MarketTickTest, AcceptsWhitespaceAroundTheMessage) {
  MarketTick t;
  EXPECT_TRUE(decodeTick(" \t\r\n" + std::string(kMessage) + "\n", t));
  EXPECT_EQ(t.Symbol, "EURUSD");
}

TEST(MarketTickTest, DecodingAnOrdinaryTickDoesNotAllocate) {
  MarketTick t;
  ASSERT_TRUE(decodeTick(kMessage, t));  // gives the strings their capacity
  gAllocations = 0;
  gCountAllocations = true;
  // The result is kept in a variable and checked after counting stops, so that allocations by the
  // test macros are not counted.
  const bool ok = decodeTick(kMessage, t).ok() && validateTick(t, ManualClock(kNowNs));
  gCountAllocations = false;
  EXPECT_TRUE(ok);
  EXPECT_EQ(gAllocations.load(), 0);

  // The counter does see allocations: a symbol longer than the capacity needs one.
  const std::string longer = R"({"symbol":")" + std::string(200, 'S') + R"("})";
  // `longer` is built before counting resumes, so its own allocation cannot satisfy the check
  // below.
  gCountAllocations = true;
  const bool decoded = decodeTick(longer, t).ok();
  gCountAllocations = false;
  EXPECT_TRUE(decoded);
  EXPECT_GT(gAllocations.load(), 0);
}

TEST(MarketTickTest, ValidationRulesAtTheirBoundariesNameTheFirstBroken) {
  struct Case {
    std::string_view what;
    std::string symbol;
    double bid;
    double ask;
    int64_t timestamp;
    TickFault fault;  // the first rule broken
  };
  // Both extremes overflow when turned from milliseconds into nanoseconds. The -9e18 ns row
  // overflows one step later, in the subtraction: 1.7e18 + 9e18 is 1.07e19, above the int64_t
  // maximum.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Spread is relative to the bid: (100.5 - 100) / 100 is exactly 50 basis points and passes, as
  // the limit is inclusive. The next three rows are 50 in decimal too, but binary rounding puts
  // them just above or below, and the computed value decides. An infinite ask gives an infinite
  // spread; with both prices infinite the bid is not below the ask, and that rule comes first.
  const Case cases[] = {
      {"ordinary", "EURUSD", 1.0855, 1.0857, kNowMs, TickFault::kNone},
      {"empty symbol", "", 1.0855, 1.0857, kNowMs, TickFault::kEmptySymbol},
      {"bid zero", "S", 0, 1, kNowMs, TickFault::kBidNotPositive},
      {"bid negative", "S", -1, 1, kNowMs, TickFault::kBidNotPositive},
      {"ask zero", "S", 1, 0, kNowMs, TickFault::kAskNotPositive},
      {"bid equals ask", "S", 1.1, 1.1, kNowMs, TickFault::kBidNotBelowAsk},
      {"bid above ask", "S", 1.2, 1.1, kNowMs, TickFault::kBidNotBelowAsk},
      {"spread exactly 50 bp", "S", 100, 100.5, kNowMs, TickFault::kNone},
      {"1.2/1.206 computes 50.00000000000004", "S", 1.2, 1.206, kNowMs, TickFault::kSpreadTooWide},
      {"10/10.05 computes 50.00000000000071", "S", 10, 10.05, kNowMs, TickFault::kSpreadTooWide},
      {"1/1.005 computes 49.999999999998934", "S", 1, 1.005, kNowMs, TickFault::kNone},
      // No comparison with NaN holds, so a NaN price breaks none of the price rules.
      {"NaN bid", "S", kNaN, 1.001, kNowMs, TickFault::kNone},
      {"NaN ask", "S", 1, kNaN, kNowMs, TickFault::kNone},
      {"NaN ask, old", "S", 1, kNaN, kNowMs - 60'001, TickFault::kTooOld},
      {"infinite ask", "S", 1, kInf, kNowMs, TickFault::kSpreadTooWide},
      {"infinite bid and ask", "S", kInf, kInf, kNowMs, TickFault::kBidNotBelowAsk},
      {"timestamp zero", "S", 1, 1.001, 0, TickFault::kZeroTimestamp},
      {"timestamp -1 is 1969", "S", 1, 1.001, -1, TickFault::kTooOld},
      {"age exactly 60 s", "S", 1, 1.001, kNowMs - 60'000, TickFault::kNone},
      {"age 60 s + 1 ms", "S", 1, 1.001, kNowMs - 60'001, TickFault::kTooOld},
      {"one hour ahead", "S", 1, 1.001, kNowMs + 3'600'000, TickFault::kNone},
      {"far future saturates", "S", 1, 1.001, kMax, TickFault::kNone},
      {"far past saturates", "S", 1, 1.001, kMin, TickFault::kTooOld},
      {"-9e18 ns fits, its age does not", "S", 1, 1.001, -9'000'000'000'000, TickFault::kTooOld},
      {"9.2e18 ns fits, far ahead", "S", 1, 1.001, 9'200'000'000'000, TickFault::kNone},
  };
  for (const Case& c : cases) {
    MarketTick t = goodTick();
    t.Symbol = c.symbol;
    t.Bid = c.bid;
    t.Ask = c.ask;
    t.Timestamp = c.timestamp;
    t.Spread = 999;  // never consulted
    EXPECT_EQ(tickFault(t, ManualClock(kNowNs)), c.fault) << c.what;
    // The yes-or-no form must agree with the fault on each row.
    EXPECT_EQ(validateTick(t, ManualClock(kNowNs)), c.fault == TickFault::kNone) << c.what;
  }
}

TEST(MarketTickTest, AgeCountsTheMillisecondsBeforeTheEpochCorrectly) {
  // -1 ms is 1969-12-31 23:59:59.999: exactly 60 s old at 59.999 s after the epoch.
  MarketTick t = goodTick();
  t.Timestamp = -1;
  EXPECT_TRUE(validateTick(t, ManualClock(59'999'000'000)));
  EXPECT_FALSE(validateTick(t, ManualClock(59'999'000'001)));
  // More than a whole second before the epoch: 58.999 s + 1.001 s is exactly 60 s, still valid,
  // and one nanosecond more is too old.
  t.Timestamp = -1001;
  EXPECT_TRUE(validateTick(t, ManualClock(58'999'000'000)));
  EXPECT_FALSE(validateTick(t, ManualClock(58'999'000'001)));
}

TEST(MarketTickTest, ReadsTheWallClockOnceAndOnlyAfterTheOtherRules) {
  MarketTick bad = goodTick();
  bad.Ask = bad.Bid;
  CountingClock clock(kNowNs);
  EXPECT_FALSE(validateTick(bad, clock));
  bad = goodTick();
  bad.Timestamp = 0;
  EXPECT_FALSE(validateTick(bad, clock));
  // The count runs across both rejected ticks, so neither the price fault nor the zero timestamp
  // cost a clock read.
  EXPECT_EQ(clock.reads(), 0);
  EXPECT_TRUE(validateTick(goodTick(), clock));
  EXPECT_EQ(clock.reads(), 1);
}

TEST(MarketTickTest, RecordTextForm) {
  struct Case {
    std::string_view message;
    std::string_view text;
  };
  // Fields are separated by single spaces, so an empty symbol shows as two spaces and an empty
  // last field as a space before the brace. Prices switch to exponent form when very small or
  // large (0.0001 stays plain, 0.00001 becomes 1e-05), but the integer timestamp is printed in
  // full. U+0085 is escaped as its two UTF-8 bytes.
  const Case cases[] = {
      {R"({"type":"market_tick","bid":1.1,"ask":1.2})", "{market_tick  1.1 1.2 0 0 }"},
      {R"({"type":"market_tick","symbol":"EURUSD","bid":0.00001,"ask":2500000})",
       "{market_tick EURUSD 1e-05 2.5e+06 0 0 }"},
      {R"({"type":"market_tick","symbol":"X","bid":1.0855,"ask":100,"spread":-0,)"
       R"("timestamp":-5,"lp":"LP 1"})",
       "{market_tick X 1.0855 100 -0 -5 LP 1}"},
      {R"({"type":"market_tick","bid":0.0001,"ask":123456.5,"spread":50.00000000000004,)"
       R"("timestamp":1700000000000})",
       "{market_tick  0.0001 123456.5 50.00000000000004 1700000000000 }"},
      {R"({"type":"market_tick","bid":1234567,"ask":1e21,"spread":-1e-7})",
       "{market_tick  1.234567e+06 1e+21 -1e-07 0 }"},
      // Outside text cannot break the line or reach the terminal as control bytes.
      {R"({"type":"market_tick","symbol":"EUR\nUSD\u001b[31m","lp":"\u0085\t"})",
       R"({market_tick EUR\nUSD\x1b[31m 0 0 0 0 \xc2\x85\t})"},
  };
  for (const Case& c : cases) {
    MarketTick t;
    ASSERT_TRUE(decodeTick(c.message, t)) << c.message;
    EXPECT_EQ(tickText(t), c.text) << c.message;
  }
}

TEST(MarketTickTest, RecordTextFormCutsEachLongTextTo256Bytes) {
  const std::string a256(256, 'a');
  const std::string e = "\xc3\xa9";  // é: a cut inside it goes back to its first byte
  std::string escapedNewlines;
  for (int i = 0; i < 256; ++i) escapedNewlines += "\\n";
  struct Case {
    std::string type, symbol, lp;
    std::string text;
  };
  // The number in brackets is the bytes left out: 4194304 - 256 = 4194048. With 255 letters before
  // the two-byte é, the cut would split it, so 255 bytes stay and 3 go; with 254 letters it ends
  // exactly at 256 and only the final b goes.
  const Case cases[] = {
      {"market_tick", a256, "", "{market_tick " + a256 + " 0 0 0 0 }"},
      {"market_tick", a256 + "b", "", "{market_tick " + a256 + "\u2026(+1 bytes) 0 0 0 0 }"},
      {"market_tick", std::string(4 << 20, 'a'), "",
       "{market_tick " + a256 + "\u2026(+4194048 bytes) 0 0 0 0 }"},
      {"market_tick", a256.substr(1) + e + "b", "",
       "{market_tick " + a256.substr(1) + "\u2026(+3 bytes) 0 0 0 0 }"},
      {"market_tick", a256.substr(2) + e + "b", "",
       "{market_tick " + a256.substr(2) + e + "\u2026(+1 bytes) 0 0 0 0 }"},
      // Counted in the feed's bytes, before escaping.
      {"market_tick", std::string(300, '\n'), "",
       "{market_tick " + escapedNewlines + "\u2026(+44 bytes) 0 0 0 0 }"},
      {std::string(257, 'T'), "X", std::string(300, 'L'),
       "{" + std::string(256, 'T') + "\u2026(+1 bytes) X 0 0 0 0 " + std::string(256, 'L') +
           "\u2026(+44 bytes)}"},
  };
  for (const Case& c : cases) {
    MarketTick t;
    t.Type = c.type;
    t.Symbol = c.symbol;
    t.LP = c.lp;
    // Only a prefix is shown on failure, since one symbol is 4 MiB long.
    EXPECT_EQ(tickText(t), c.text) << c.symbol.substr(0, 20);
  }
}

// A clock whose coarse reading lags the exact one by `lagNs`, within a declared slack.
class LaggingClock final : public Clock {
 public:
  LaggingClock(int64_t wallNs, int64_t lagNs, int64_t slackNs)
      : wall_(wallNs), lag_(lagNs), slack_(slackNs) {}
  int64_t wallNowNs() const override {
    ++exactReads;
    return wall_;
  }
  int64_t monoNowNs() const override { return 0; }
  // Behind the exact time or equal to it, provided the lag is not negative.
  int64_t wallNowCoarseNs() const override { return wall_ - lag_; }
  int64_t wallCoarseSlackNs() const override { return slack_; }
  mutable int exactReads = 0;

 private:
  int64_t wall_, lag_, slack_;
};

TEST(MarketTickTest, CoarseClockGivesTheExactClocksVerdictAndRarelyReadsIt) {
  constexpr int64_t kSlack = 1'000'000'000;
  // The true time lies between the coarse reading and that reading plus the slack. At lag zero, an
  // age of 59,000 ms plus 1,000 ms of slack is still within 60 s, so it is accepted outright;
  // 60,001 ms is already too old. Only ages between those need the exact clock.
  const struct {
    int64_t ageMs;  // by the exact clock
    bool valid;
    bool exactRead;
  } cases[] = {
      {0, true, false},       {-3'600'000, true, false}, {59'000, true, false},
      {59'001, true, true},   {59'999, true, true},      {60'000, true, true},
      {60'001, false, false}, {61'001, false, false},    {3'600'000, false, false},
  };
  for (const auto& c : cases) {
    for (int64_t lag : {int64_t{0}, int64_t{4'000'000}, kSlack}) {
      MarketTick t = goodTick();
      t.Timestamp = kNowMs - c.ageMs;
      LaggingClock clock(kNowNs, lag, kSlack);
      EXPECT_EQ(validateTick(t, clock), c.valid) << c.ageMs << " ms, lag " << lag;
      // The expected reads hold only without lag, because lag makes a tick look younger: 60,001 ms
      // with 4 ms of lag appears as 59,997 ms and needs the exact clock. The verdict must stay the
      // same regardless.
      if (lag == 0) {
        EXPECT_EQ(clock.exactReads, c.exactRead ? 1 : 0) << c.ageMs << " ms";
      }
      EXPECT_LE(clock.exactReads, 1);
    }
  }
}

}  // namespace
}  // namespace mdp::stream
