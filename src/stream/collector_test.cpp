#include "stream/collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace mdp::stream {
namespace {

// Gives its messages in order, then fails like a closed feed; counts the reads made. With
// a `batchSize`, nextMessages() gives up to that many a call, else one.
class ScriptedMessageSource final : public MessageSource {
 public:
  explicit ScriptedMessageSource(std::deque<std::string> messages, size_t batchSize = 0)
      : messages_(std::move(messages)), batchSize_(batchSize) {}

  Result<size_t> nextMessages(Duration readLimit, std::span<Message> batch) override {
    if (batchSize_ == 0)
      return MessageSource::nextMessages(readLimit, batch);
    ++reads;
    lastLimit = readLimit;
    if (messages_.empty())
      return Error("EOF", ErrorKind::kEof);
    held_.clear();  // the texts of the last batch go now, not before
    while (held_.size() < std::min(batchSize_, batch.size()) && !messages_.empty()) {
      held_.push_back(std::move(messages_.front()));
      messages_.pop_front();
    }
    for (size_t i = 0; i < held_.size(); ++i) batch[i] = Message{held_[i], 0};
    return held_.size();
  }

  Result<Message> nextMessage(Duration readLimit) override {
    ++reads;
    lastLimit = readLimit;
    if (messages_.empty())
      return Error("EOF", ErrorKind::kEof);
    current_ = std::move(messages_.front());
    messages_.pop_front();
    return Message{current_, 0};
  }

  int reads = 0;
  Duration lastLimit{};

 private:
  std::deque<std::string> messages_;
  std::string current_;
  size_t batchSize_;
  std::deque<std::string> held_;
};

// Messages with the wall-clock time each was read at, then a closed feed.
class TimedMessageSource final : public MessageSource {
 public:
  explicit TimedMessageSource(std::deque<std::pair<int64_t, std::string>> messages)
      : messages_(std::move(messages)) {}

  Result<Message> nextMessage(Duration) override {
    if (messages_.empty())
      return Error("EOF", ErrorKind::kEof);
    const int64_t readNs = messages_.front().first;
    current_ = std::move(messages_.front().second);
    messages_.pop_front();
    return Message{current_, readNs};
  }

 private:
  std::deque<std::pair<int64_t, std::string>> messages_;
  std::string current_;
};

struct CollectorTest : ::testing::Test {
  // Wall clock at 2023-11-14 22:13:20 UTC; ticks stamped with `kNowMs` are fresh.
  static constexpr int64_t kNowMs = 1'700'000'000'000;
  ManualClock clock{kNowMs * 1'000'000};
  console::CapturingConsole console;
  TestStats stats;

  static std::string tick(std::string_view symbol, double bid, double ask, int64_t ts = kNowMs) {
    return R"({"type":"market_tick","symbol":")" + std::string(symbol) + R"(","bid":)" +
           std::to_string(bid) + R"(,"ask":)" + std::to_string(ask) +
           R"(,"spread":1,"timestamp":)" + std::to_string(ts) + R"(,"lp":"LP1"})";
  }

  void collect(std::deque<std::string> messages, int checks = 1'000'000, bool measure = true,
               size_t batchSize = 0) {
    ScriptedMessageSource source(std::move(messages), batchSize);
    CountingTimer timer(checks);
    collectTicks(source, timer, clock, console, stats, measure);
  }

  // Collects from a start at the clock's time: each message read `ms` after it, the loop
  // ending `endMs` after it; the first `activitySymbols` symbols keep their ticks per slot.
  void collectTimed(std::deque<std::pair<int64_t, std::string>> messages, int64_t endMs,
                    size_t activitySymbols = 0) {
    const int64_t t0 = clock.wallNowNs();
    stats.StartTime.wallNs = t0;
    for (auto& [ms, text] : messages) ms = t0 + ms * 1'000'000;
    TimedMessageSource source(std::move(messages));
    clock.advance(std::chrono::milliseconds(endMs));
    CountingTimer timer(1'000'000);
    collectTicks(source, timer, clock, console, stats, true, kDefaultMaxSymbols, activitySymbols);
  }
};

TEST_F(CollectorTest, CountsTicksPerSymbolAndSkipsOtherMessages) {
  collect({tick("EURUSD", 1.1, 1.1001), tick("GBPUSD", 1.25, 1.2501), tick("EURUSD", 1.1, 1.1002),
           R"({"type":"quote","symbol":"EURUSD","bid":1,"ask":2})",
           R"({"type":"Market_Tick","symbol":"EURUSD","bid":1,"ask":2})", "not json",
           tick("EURUSD", 1.1, 1.1001) + "x", tick("EURUSD", 1.1, 1.1001) + "\n",
           R"({"type":"market_tick","symbol":"EURUSD","bid":1.1,"ask":1.2,"timestamp":1.5})"});
  EXPECT_EQ(stats.TicksReceived, 4);
  EXPECT_EQ(stats.TicksValid, 4);
  EXPECT_EQ(stats.TicksInvalid, 0);
  EXPECT_EQ(stats.Symbols.size(), 2u);
  EXPECT_EQ(stats.Symbols["EURUSD"], 3);
  EXPECT_EQ(stats.Symbols["GBPUSD"], 1);
  EXPECT_TRUE(console.outLines.empty());
}

TEST_F(CollectorTest, CountsManySymbolsThatShareCacheSlots) {
  std::deque<std::string> messages;
  std::map<std::string, int64_t> want;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 700; ++i) {
      if ((i + round) % 3 == 0)
        continue;
      std::string sym = std::to_string(i * 7919 % 1000);
      sym.append(static_cast<size_t>(i % 20), 'x');
      messages.push_back(tick(sym, 1.1, 1.1001));
      ++want[sym];
    }
    // Symbols that differ in one byte only, at every length around the cache's key words.
    for (size_t len = 1; len <= 18; ++len) {
      for (size_t at : {size_t{0}, len / 2, len - 1}) {
        std::string sym(len, 'Q');
        sym[at] = static_cast<char>('a' + round);
        messages.push_back(tick(sym, 1.1, 1.1001));
        ++want[sym];
      }
    }
  }
  const size_t total = messages.size();
  collect(std::move(messages));
  EXPECT_EQ(stats.TicksReceived, static_cast<int64_t>(total));
  const std::map<std::string, int64_t> got(stats.Symbols.begin(), stats.Symbols.end());
  EXPECT_EQ(got, want);
}

TEST_F(CollectorTest, TracksAtMostTheCapOfSymbolsAndNoneTooLong) {
  const std::string longest(kMaxSymbolBytes, 'L');
  const std::string tooLong = longest + "L";
  std::deque<std::string> messages{
      tick("A", 1.1, 1.1001), tick(longest, 1.1, 1.1001), tick(tooLong, 1.1, 1.1001),
      tick("C", 1.1, 1.1001),  // the cap: untracked, though short enough to be cached
      tick("A", 1.1, 1.1001), tick("C", 1.2, 1.1001),     tick(tooLong, 1.1, 1.1001),
      tick("D", 1.1, 1.1001), tick("C", 1.1, 1.1001)};
  ScriptedMessageSource source(std::move(messages));
  CountingTimer timer(1'000);
  collectTicks(source, timer, clock, console, stats, true, 2);

  EXPECT_EQ(stats.TicksReceived, 9);
  EXPECT_EQ(stats.TicksValid, 8);
  EXPECT_EQ(stats.TicksInvalid, 1);
  const std::map<std::string, int64_t> got(stats.Symbols.begin(), stats.Symbols.end());
  EXPECT_EQ(got, (std::map<std::string, int64_t>{{"A", 2}, {longest, 1}}));
  EXPECT_EQ(stats.UntrackedTicks, 6);
  // An untracked tick still counts in the run's measures and prints its line.
  EXPECT_EQ(stats.Timing.InvalidByRule[static_cast<size_t>(TickFault::kBidNotBelowAsk) - 1], 1);
  EXPECT_EQ(stats.Timing.Latency.count(), 9u);
  EXPECT_EQ(console.outLines,
            std::vector<std::string>{"   Invalid tick: {market_tick C 1.2 1.1001 1 " +
                                     std::to_string(kNowMs) + " LP1}"});
  // One copy of each symbol's bytes: the timing record's key views the counter's key.
  ASSERT_EQ(stats.Timing.Symbols.size(), 2u);
  for (const auto& [symbol, timing] : stats.Timing.Symbols) {
    const auto counted = stats.Symbols.find(symbol);
    ASSERT_NE(counted, stats.Symbols.end());
    EXPECT_EQ(symbol.data(), counted->first.data());
    EXPECT_EQ(timing.Count, &counted->second);
  }
}

TEST_F(CollectorTest, PrintsInvalidTicksInRecordTextForm) {
  collect({R"({"type":"market_tick","bid":1.1,"ask":1.2})",
           R"({"type":"market_tick","symbol":"EURUSD","bid":0.00001,"ask":2500000})"});
  EXPECT_EQ(stats.TicksReceived, 2);
  EXPECT_EQ(stats.TicksInvalid, 2);
  EXPECT_EQ(stats.Symbols[""], 1);
  ASSERT_EQ(console.outLines.size(), 2u);
  EXPECT_EQ(console.outLines[0], "   Invalid tick: {market_tick  1.1 1.2 0 0 }");
  EXPECT_EQ(console.outLines[1], "   Invalid tick: {market_tick EURUSD 1e-05 2.5e+06 0 0 }");
}

// The same lines whether or not the feed timing is measured (the loop is built once for
// each); messages that are not ticks do not count towards the progress line.
TEST_F(CollectorTest, ProgressLineEvery500TicksAfterTheInvalidLine) {
  for (const bool measure : {true, false})
    for (const size_t batchSize : {size_t{0}, size_t{7}, size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << "measure " << measure << ", batch " << batchSize);
      stats = TestStats{};
      console.outLines.clear();
      std::deque<std::string> messages;
      for (int i = 1; i <= 1001; ++i) {
        const bool invalid = i == 100 || i == 500;
        messages.push_back(invalid ? tick("EURUSD", 1.1, 1.0) : tick("EURUSD", 1.1, 1.1001));
        if (i == 499)
          messages.push_back(R"({"type":"quote","symbol":"EURUSD"})");
      }
      collect(std::move(messages), 1'000'000, measure, batchSize);
      EXPECT_EQ(stats.TicksReceived, 1001);
      ASSERT_EQ(console.outLines.size(), 4u);
      EXPECT_EQ(console.outLines[0].rfind("   Invalid tick: {market_tick EURUSD 1.1 1 ", 0), 0u);
      EXPECT_EQ(console.outLines[1].rfind("   Invalid tick: ", 0), 0u);
      EXPECT_EQ(console.outLines[2], "   Received 500 ticks, 498 valid");
      EXPECT_EQ(console.outLines[3], "   Received 1000 ticks, 998 valid");
    }
}

TEST_F(CollectorTest, StopsReadingWhenTheTimerHasExpired) {
  ScriptedMessageSource source(
      {tick("EURUSD", 1.1, 1.1001), tick("EURUSD", 1.1, 1.1001), tick("EURUSD", 1.1, 1.1001)});
  CountingTimer timer(2);
  collectTicks(source, timer, clock, console, stats);
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(stats.TicksReceived, 2);
  EXPECT_EQ(source.lastLimit, std::chrono::seconds(2));
}

// The timer is looked at before each message of a batch: what is left of the batch when it
// has expired is not counted, and no further batch is asked for.
TEST_F(CollectorTest, LooksAtTheTimerBeforeEachMessageOfABatch) {
  std::deque<std::string> messages;
  for (int i = 0; i < 7; ++i) messages.push_back(tick("EURUSD", 1.1, 1.1001));
  ScriptedMessageSource source(messages, 3);
  CountingTimer timer(5);
  collectTicks(source, timer, clock, console, stats);
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(stats.TicksReceived, 5);
  EXPECT_EQ(source.lastLimit, std::chrono::seconds(2));

  // Every batch, the last one short, then the end of the feed.
  stats = TestStats{};
  ScriptedMessageSource whole(std::move(messages), 3);
  CountingTimer later(1'000'000);
  collectTicks(whole, later, clock, console, stats);
  EXPECT_EQ(whole.reads, 4);
  EXPECT_EQ(stats.TicksReceived, 7);
  EXPECT_EQ(stats.Symbols["EURUSD"], 7);
  ASSERT_TRUE(stats.FeedLost.has_value());
  EXPECT_EQ(stats.FeedLost->Cause, "EOF");
}

TEST_F(CollectorTest, ExpiredTimerReadsNothing) {
  ScriptedMessageSource source({tick("EURUSD", 1.1, 1.1001)});
  CountingTimer timer(0);
  collectTicks(source, timer, clock, console, stats);
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(stats.TicksReceived, 0);
}

TEST_F(CollectorTest, AFailedReadEndsCountingButWaitsForTheTimer) {
  ScriptedMessageSource source({tick("EURUSD", 1.1, 1.1001)});
  CountingTimer timer(1'000'000);
  collectTicks(source, timer, clock, console, stats);
  EXPECT_EQ(source.reads, 2);  // the second read failed; no third one spins
  EXPECT_TRUE(timer.expired());
  EXPECT_EQ(stats.TicksReceived, 1);
}

TEST_F(CollectorTest, AReadFailingWithinThePeriodIsTheFeedsLoss) {
  const int64_t readNs = kNowMs * 1'000'000 - 3'000'000'000;
  TimedMessageSource source({{readNs, tick("EURUSD", 1.1, 1.1001)}, {readNs + 5, "{}"}});
  CountingTimer timer(1'000'000);
  collectTicks(source, timer, clock, console, stats);
  ASSERT_TRUE(stats.FeedLost.has_value());
  EXPECT_EQ(stats.FeedLost->AtWallNs, clock.wallNowNs());
  EXPECT_EQ(stats.FeedLost->LastMessageWallNs, readNs + 5);  // any message, not only ticks
  EXPECT_EQ(stats.FeedLost->Cause, "EOF");

  // Without the feed timing the loss is noted all the same, with no read time.
  stats = TestStats{};
  TimedMessageSource unmeasured({{readNs, tick("EURUSD", 1.1, 1.1001)}});
  CountingTimer unmeasuredTimer(1'000'000);
  collectTicks(unmeasured, unmeasuredTimer, clock, console, stats, /*measureTiming=*/false);
  ASSERT_TRUE(stats.FeedLost.has_value());
  EXPECT_EQ(stats.FeedLost->AtWallNs, clock.wallNowNs());
  EXPECT_EQ(stats.FeedLost->LastMessageWallNs, 0);
  EXPECT_EQ(stats.FeedLost->Cause, "EOF");

  // The same failure once the period is over is the feed's ordinary end.
  stats = TestStats{};
  TimedMessageSource late({{readNs, tick("EURUSD", 1.1, 1.1001)}});
  CountingTimer ending(2);  // looked at before each of the two reads, then expired
  collectTicks(late, ending, clock, console, stats);
  EXPECT_EQ(stats.TicksReceived, 1);
  EXPECT_FALSE(stats.FeedLost.has_value());
}

TEST_F(CollectorTest, StaleTicksAreInvalid) {
  collect(
      {tick("EURUSD", 1.1, 1.1001, kNowMs - 60'000), tick("EURUSD", 1.1, 1.1001, kNowMs - 60'001)});
  EXPECT_EQ(stats.TicksValid, 1);
  EXPECT_EQ(stats.TicksInvalid, 1);
}

// Latency is the read time minus the time stamp, for valid and invalid ticks alike; a tick
// stamped after its read is counted apart with the lowest value; the longest gap between a
// symbol's ticks, its first read, and invalid ticks under the first rule they broke.
TEST_F(CollectorTest, MeasuresLatencySilenceAndFaultsPerSymbol) {
  constexpr int64_t kMs = 1'000'000;
  const int64_t t0 = kNowMs * kMs;
  TimedMessageSource source({
      {t0 + 100 * kMs, tick("EURUSD", 1.1, 1.1001, kNowMs + 50)},    // 50 ms
      {t0 + 120 * kMs, tick("GBPUSD", 1.25, 1.2501, kNowMs + 130)},  // -10 ms
      {t0 + 400 * kMs, tick("EURUSD", 1.1, 1.0, kNowMs + 200)},      // 200 ms, bid not below ask
      {t0 + 500 * kMs, tick("EURUSD", 1.1, 1.1001, 0)},              // no latency, zero stamp
      {t0 + 600 * kMs, tick("GBPUSD", 1.25, 1.2501, kNowMs + 590)},  // 10 ms
      {t0 + 700 * kMs, tick("", 1.1, 1.1001, kNowMs + 400)},         // 300 ms, empty symbol
  });
  CountingTimer timer(1'000'000);
  collectTicks(source, timer, clock, console, stats);

  const FeedTiming& t = stats.Timing;
  EXPECT_EQ(t.Latency.count(), 4u);
  EXPECT_EQ(t.Latency.max(), 300u * kMs);
  EXPECT_NEAR(static_cast<double>(t.Latency.quantile(0.5)), 50.0 * kMs, 0.5 * kMs);
  EXPECT_EQ(t.LatencySumNs, 560u * kMs);
  EXPECT_EQ(t.NegativeCount, 1);
  EXPECT_EQ(t.MinNegativeNs, -10 * kMs);

  const SymbolTiming& eur = t.Symbols.at("EURUSD");
  EXPECT_EQ(eur.FirstReadNs, t0 + 100 * kMs);
  EXPECT_EQ(eur.LastReadNs, t0 + 500 * kMs);
  EXPECT_EQ(eur.LongestGapNs, 300 * kMs);
  EXPECT_EQ(eur.Latency.count(), 2u);
  EXPECT_NEAR(eur.Latency.maxNs(), 200.0 * kMs, 10'000);
  EXPECT_EQ(eur.Invalid, 2);
  ASSERT_TRUE(eur.InvalidByRule);
  FaultCounts wantEur{};
  wantEur[static_cast<size_t>(TickFault::kBidNotBelowAsk) - 1] = 1;
  wantEur[static_cast<size_t>(TickFault::kZeroTimestamp) - 1] = 1;
  EXPECT_EQ(*eur.InvalidByRule, wantEur);
  EXPECT_EQ(t.Symbols.at("GBPUSD").LongestGapNs, 480 * kMs);
  EXPECT_FALSE(t.Symbols.at("GBPUSD").InvalidByRule);
  EXPECT_EQ(t.Symbols.at("GBPUSD").Latency.count(), 1u);

  FaultCounts want = wantEur;
  want[static_cast<size_t>(TickFault::kEmptySymbol) - 1] = 1;
  EXPECT_EQ(t.InvalidByRule, want);
  EXPECT_EQ(stats.TicksInvalid, 3);
}

// The rate series: ticks per second of the read time from the collection's start, valid
// and invalid apart, with the silent seconds and the partial last second up to the loop's end.
TEST_F(CollectorTest, CountsValidAndInvalidTicksPerSecondOfTheirReading) {
  collectTimed({{10, tick("EURUSD", 1.1, 1.1001)},
                {900, tick("EURUSD", 1.1, 1.0)},
                {1000, tick("EURUSD", 1.1, 1.1001)},
                {3999, tick("EURUSD", 1.1, 1.1001)}},
               4500);  // the loop ends 4.5 s after the start
  const TickRateSeries& rate = stats.Timing.Rate;
  EXPECT_EQ(rate.slotNs(), 1'000'000'000);
  using P = TickRateSeries::Point;
  EXPECT_EQ(rate.points(), (std::vector<P>{{1, 1}, {1, 0}, {0, 0}, {1, 0}, {0, 0}}));
}

// Each of the first symbols seen counts its own ticks per second, silent seconds included,
// up to the loop's end; a symbol past that count keeps none.
TEST_F(CollectorTest, CountsTheFirstSymbolsTicksPerSecondApart) {
  collectTimed({{10, tick("GBPUSD", 1.3, 1.3001)},
                {20, tick("EURUSD", 1.1, 1.1001)},
                {30, tick("USDJPY", 150, 150.01)},
                {500, tick("EURUSD", 1.1, 1.0)},  // invalid ticks count as well
                {1500, tick("EURUSD", 1.1, 1.1001)},
                {3100, tick("GBPUSD", 1.3, 1.3001)}},
               3500, 2);
  using P = SymbolActivity::Point;
  const auto& gbp = stats.Timing.Symbols.at("GBPUSD").Activity;
  const auto& eur = stats.Timing.Symbols.at("EURUSD").Activity;
  ASSERT_TRUE(gbp && eur);
  EXPECT_EQ(gbp->slotNs(), 1'000'000'000);
  EXPECT_EQ(gbp->points(), (std::vector<P>{{1}, {0}, {0}, {1}}));
  EXPECT_EQ(eur->points(), (std::vector<P>{{2}, {1}, {0}, {0}}));
  EXPECT_EQ(stats.Timing.Symbols.at("USDJPY").Activity, nullptr);
}

// A long collection widens the slots so that a row keeps at most kActivityCellCap cells.
TEST_F(CollectorTest, ActivityOfALongCollectionKeepsAtMostTheCellCap) {
  collectTimed({{0, tick("EURUSD", 1.1, 1.1001)}, {1'199'000, tick("EURUSD", 1.1, 1.1001)}},
               1'800'000, 1);
  const SymbolActivity& a = *stats.Timing.Symbols.at("EURUSD").Activity;
  EXPECT_EQ(a.slotNs(), 4'000'000'000);
  EXPECT_EQ(a.points().size(), 450u);
  EXPECT_EQ(a.points().front()[0], 1u);
  EXPECT_EQ(a.points()[299][0], 1u);  // 1199 s falls in the slot of 1196 s to 1200 s
}

TEST_F(CollectorTest, WithoutMeasuringTheRateSeriesStaysEmpty) {
  ScriptedMessageSource source({tick("EURUSD", 1.1, 1.1001), tick("EURUSD", 1.1, 1.0)});
  CountingTimer timer(1'000'000);
  collectTicks(source, timer, clock, console, stats, /*measureTiming=*/false, kDefaultMaxSymbols,
               kActivitySymbolCap);
  EXPECT_EQ(stats.TicksReceived, 2);
  EXPECT_TRUE(stats.Timing.Rate.points().empty());
  EXPECT_EQ(stats.Timing.Symbols.at("EURUSD").Activity, nullptr);
}

}  // namespace
}  // namespace mdp::stream
