/*
 * Holds decideVerdict to its rules with hand-built runs: counters, a feed summary, limits and,
 * where a criterion needs them, statistics probes or stored ticks go in, and the tests read the
 * outcome, the reasons and the checks that come out. Small helpers fill in the fields a test cares
 * about and leave the others at their defaults. The tables put values on both sides of a limit and
 * exactly on it, because the comparison at the limit itself is part of the rule. Reason texts are
 * compared whole, so a change of wording, rounding or order in them shows up here.
 */
#include "report/verdict.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mdp::report {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Keeps the order of the reasons, which the callers compare as well as the codes. The views do not
// point into the Verdict's own vector, so a caller may pass a temporary.
std::vector<std::string_view> codes(const Verdict& v) {
  std::vector<std::string_view> out;
  for (const Reason& r : v.reasons) out.push_back(r.code);
  return out;
}

// A zero duration sets no limit, so limits(milliseconds(1), {}) judges the latency and leaves the
// silence alone.
FeedLimits limits(Duration maxLatency, Duration maxGap) {
  FeedLimits l;
  l.maxLatency = maxLatency;
  l.maxGap = maxGap;
  return l;
}

// The three counts are stored as given and nothing checks that valid and invalid add up to
// received; each caller keeps its numbers consistent.
stream::TestStats counters(int64_t received, int64_t valid, int64_t invalid) {
  stream::TestStats s;
  s.TicksReceived = received;
  s.TicksValid = valid;
  s.TicksInvalid = invalid;
  return s;
}

// 2026-12-16 12:00:00 UTC.
constexpr int64_t kNoonUtcNs = 1'797'422'400'000'000'000;

// The bounds are strict on one side: 100 received fails and 101 passes, 5 invalid passes and 6
// fails. In the row 101/95/6 the valid count also misses its bound, yet only the invalid count
// gives a reason.
TEST(VerdictTest, CounterBoundariesAndReasons) {
  constexpr std::string_view kShort = "insufficient_data";
  constexpr std::string_view kInvalid = "too_many_invalid";
  const struct {
    int64_t received, valid, invalid;
    bool passed;
    std::vector<std::string_view> reasons;
  } cases[] = {
      {101, 96, 5, true, {}},
      {100, 100, 0, false, {kShort}},
      {100, 94, 6, false, {kShort, kInvalid}},
      {101, 95, 6, false, {kInvalid}},
      {99, 99, 0, false, {kShort}},
      {1000, 996, 4, true, {}},
      {1000, 96, 904, false, {kInvalid}},
      {0, 0, 0, false, {kShort}},
  };
  // An empty summary is enough here, as the feed is read only when a limit is set.
  const FeedSummary feed;
  for (const auto& c : cases) {
    const stream::TestStats s = counters(c.received, c.valid, c.invalid);
    const Verdict v = decideVerdict({s, feed, {}, std::nullopt});
    EXPECT_EQ(v.passed(), c.passed) << c.received << "/" << c.valid << "/" << c.invalid;
    EXPECT_EQ(verdictText(v), c.passed ? "PASS" : "FAIL");
    EXPECT_THAT(codes(v), ElementsAreArray(c.reasons)) << c.received << "/" << c.invalid;
  }
  // 50/40/10 breaks all three fixed criteria at once, yet two reasons are expected against three
  // checks. The value and limit of a reason are the raw count and the bound it had to exceed, here
  // 50 and 100.
  const stream::TestStats s = counters(50, 40, 10);
  const Verdict v = decideVerdict({s, feed, {}, std::nullopt});
  ASSERT_EQ(v.reasons.size(), 2u);
  EXPECT_EQ(v.reasons[0].text, "Insufficient data received");
  EXPECT_EQ(v.reasons[0].value, 50);
  EXPECT_EQ(v.reasons[0].limit, 100);
  EXPECT_EQ(v.reasons[1].text, "Too many invalid ticks");
  // "valid > 95" is judged (the JUnit report shows it) but gives no reason of its own.
  ASSERT_EQ(v.checks.size(), 3u);
  // The checks keep the order of judging, so index 1 is the criterion between the received and the
  // invalid counts.
  EXPECT_EQ(v.checks[1].name, "valid > 95");
  EXPECT_EQ(v.checks[1].state, Check::State::kFailed);
  EXPECT_EQ(v.checks[1].failure.text, "Valid ticks: 40, not above 95");
}

// One feed is judged against limits equal to its measurements and then against limits one
// millisecond lower: a p99 of 250 ms passes at 250 and fails at 249, a silence of 3000 ms passes
// at 3000 and fails at 2999.
TEST(VerdictTest, EachLimitAddsItsReasonOnlyWhenExceeded) {
  stream::TestStats s = counters(1000, 1000, 0);
  // The silence's start is an offset from the run's start, so the text needs this wall time: noon
  // plus 2 s plus the 1.21 s below gives 12:00:03.210.
  s.StartTime.wallNs = kNoonUtcNs + 2'000'000'000;
  FeedSummary feed;
  feed.latencyCount = 10;
  feed.p99Ns = 250'000'000;
  feed.longestSilenceNs = 3'000'000'000;
  SymbolSummary gbp;
  gbp.symbol = "GBPUSD";
  gbp.longestSilenceNs = 3'000'000'000;
  gbp.longestSilenceFromNs = 1'210'000'000;
  feed.symbols = {gbp};
  EXPECT_TRUE(decideVerdict({s, feed, {}, std::nullopt}).passed());
  // Not above the limits.
  EXPECT_TRUE(decideVerdict({s, feed, limits(milliseconds(250), milliseconds(3000)), std::nullopt})
                  .passed());
  const Verdict over =
      decideVerdict({s, feed, limits(milliseconds(249), milliseconds(2999)), std::nullopt});
  EXPECT_EQ(verdictText(over), "FAIL");
  ASSERT_EQ(over.reasons.size(), 2u);
  EXPECT_EQ(over.reasons[0].code, "max_latency");
  EXPECT_EQ(over.reasons[0].text, "Tick latency p99 250ms above 249ms");
  EXPECT_EQ(over.reasons[0].value, 250.0);
  EXPECT_EQ(over.reasons[0].limit, 249.0);
  EXPECT_EQ(over.reasons[1].code, "max_gap");
  EXPECT_EQ(over.reasons[1].text,
            "Symbol silent for longer than 2.999s: GBPUSD 3.0s from 12:00:03.210 UTC");
  EXPECT_THAT(over.reasons[1].symbols, ElementsAre("GBPUSD"));
  EXPECT_EQ(over.checks.back().name, "longest silence <= 2.999s");
  // The p99 is still 250 ms, far above the 1 ms limit set next, so the pass can come only from the
  // zero count.
  feed.latencyCount = 0;  // no time-stamped tick: nothing to judge
  EXPECT_TRUE(decideVerdict({s, feed, limits(milliseconds(1), {}), std::nullopt}).passed());
}

// The start of the silence is left at its default, so a text built from this symbol names the
// run's own start, 12:00:00.000 in the table below.
SymbolSummary silent(std::string_view symbol, int64_t silenceMs) {
  SymbolSummary sym;
  sym.symbol = symbol;
  sym.longestSilenceNs = silenceMs * 1'000'000;
  return sym;
}

// Each opt-in criterion: the limit kept, then broken, with the reason's code and text.
TEST(VerdictTest, OptInCriteriaAndTheirEvidence) {
  // The limit is set through a plain function pointer, so the lambdas in the table cannot capture
  // anything; each one changes the field its case is about and the other limits stay unset.
  struct Case {
    const char* name;
    int64_t received, invalid;
    int64_t elapsedMs;
    std::vector<SymbolSummary> symbols;
    std::vector<std::string> seen;
    void (*limit)(FeedLimits&);
    std::vector<std::string> texts;  // the reasons; empty: PASS
  };
  using std::chrono::seconds;
  // The expected figures follow from the counts: 125 of 59884 is 0.2087 %, shown as 0.21%; 198
  // valid ticks in 10 s are 19.8/s; 1000 received less 5 invalid leave 995, or 99.5/s, which
  // misses a rate that the received count would have met. A ratio of 10 in 1000 equals its limit
  // of 0.01 and is kept.
  const Case cases[] = {
      {"invalid ratio kept, 125 invalid allowed",
       59884,
       125,
       1000,
       {},
       {},
       [](FeedLimits& l) { l.maxInvalidRatio = 0.01; },
       {}},
      {"invalid ratio above",
       59884,
       125,
       1000,
       {},
       {},
       [](FeedLimits& l) { l.maxInvalidRatio = 0.001; },
       {"Invalid ticks 0.21% above 0.10% (125 of 59884)"}},
      {"invalid ratio exactly at the limit",
       1000,
       10,
       1000,
       {},
       {},
       [](FeedLimits& l) { l.maxInvalidRatio = 0.01; },
       {}},
      {"min rate kept", 1000, 0, 10'000, {}, {}, [](FeedLimits& l) { l.minRate = 100.0; }, {}},
      {"min rate missed",
       198,
       0,
       10'000,
       {},
       {},
       [](FeedLimits& l) { l.minRate = 50.0; },
       {"Valid tick rate 19.8/s below 50.0/s"}},
      {"min rate counts valid ticks",
       1000,
       5,
       10'000,
       {},
       {},
       [](FeedLimits& l) { l.minRate = 100.0; },
       {"Valid tick rate 99.5/s below 100.0/s"}},
      {"expected symbols all seen, empty entries ignored",
       1000,
       0,
       1000,
       {},
       {"EURUSD", "GBPUSD"},
       [](FeedLimits& l) {
         // The blank entry between the two names must not turn into a missing symbol with no name.
         l.expectSymbols = {"EURUSD", "", "GBPUSD"};
       },
       {}},
      {"expected symbols missing, each once, in the order given",
       1000,
       0,
       1000,
       {},
       {"EURUSD"},
       [](FeedLimits& l) {
         // USDJPY is asked for twice and missing, but the text names it once, at the place of its
         // first mention.
         l.expectSymbols = {"USDJPY", "EURUSD", "EURGBP", "USDJPY"};
       },
       {"Expected symbols not received: USDJPY, EURGBP"}},
      {"expected symbols: five named, then the count",
       1000,
       0,
       1000,
       {},
       {},
       [](FeedLimits& l) { l.expectSymbols = {"A", "B", "C", "D", "E", "F", "G"}; },
       {"Expected symbols not received: A, B, C, D, E and 2 more"}},
      {"an empty symbol's silence is not judged",
       1000,
       0,
       1000,
       {silent("", 2800), silent("EURUSD", 300)},
       {},
       [](FeedLimits& l) { l.maxGap = seconds(2); },
       {}},
      {"the worst symbol is named, whole milliseconds under a second",
       1000,
       0,
       1000,
       {silent("", 9000), silent("A", 600), silent("B", 900)},
       {},
       [](FeedLimits& l) { l.maxGap = std::chrono::milliseconds(500); },
       {"Symbol silent for longer than 500ms: B 900ms from 12:00:00.000 UTC"}},
      {"a control byte in a symbol is shown escaped",
       1000,
       0,
       1000,
       {silent("X\x01", 4100)},
       {},
       [](FeedLimits& l) { l.maxGap = seconds(2); },
       {"Symbol silent for longer than 2s: X\\x01 4.1s from 12:00:00.000 UTC"}},
  };
  // The valid count is derived from the other two, so a case cannot state counts that disagree.
  for (const Case& c : cases) {
    stream::TestStats s = counters(c.received, c.received - c.invalid, c.invalid);
    s.StartTime.wallNs = kNoonUtcNs;
    s.StartTime.monoNs = 0;
    s.EndTime = s.StartTime;
    // Both clocks are moved by the same amount, so the run's length is the same whichever of them
    // it is taken from.
    s.EndTime.monoNs = c.elapsedMs * 1'000'000;
    s.EndTime.wallNs += c.elapsedMs * 1'000'000;
    for (const std::string& sym : c.seen) s.Symbols[sym] = 1;
    FeedSummary feed;
    feed.symbols = c.symbols;
    // This local hides the limits() helper for the rest of the loop body.
    FeedLimits limits;
    c.limit(limits);
    const Verdict v = decideVerdict({s, feed, limits, std::nullopt});
    // The whole list is compared, so a case also fails when a criterion it did not mean to touch
    // adds a reason.
    std::vector<std::string> texts;
    for (const Reason& r : v.reasons) texts.push_back(r.text);
    EXPECT_THAT(texts, ElementsAreArray(c.texts)) << c.name;
    EXPECT_EQ(v.passed(), c.texts.empty()) << c.name;
  }
}

// The same loss is judged with and without the option: it fails the run only when requireFeed is
// set, and a summary without a loss passes even then.
TEST(VerdictTest, ALostFeedFailsOnlyWithRequireFeed) {
  const stream::TestStats s = counters(1000, 1000, 0);
  FeedSummary feed;
  FeedLimits required;
  required.requireFeed = true;
  required.period = std::chrono::seconds(10);
  EXPECT_TRUE(decideVerdict({s, feed, required, std::nullopt}).passed());  // lasted the period
  // The first figure is when the feed ended and the second when its last message came, both in
  // nanoseconds from the start; 3.04 s is shown rounded as 3.0s.
  feed.lost = FeedLost{5'000'000'000, 3'040'000'000, "websocket: close 1009 (message too big)"};
  EXPECT_TRUE(decideVerdict({s, feed, {}, std::nullopt}).passed());  // noted, not judged
  const Verdict v = decideVerdict({s, feed, required, std::nullopt});
  ASSERT_THAT(codes(v), ElementsAre("feed_lost"));
  EXPECT_EQ(v.reasons[0].text,
            "Feed lost at 5.0s of 10.0s (last message at 3.0s): websocket: close 1009 (message "
            "too big)");
  // Value and limit are in milliseconds, though the loss is recorded in nanoseconds and the period
  // is given in seconds: 5 s of 10 s becomes 5000 and 10000.
  EXPECT_EQ(v.reasons[0].value, 5000.0);
  EXPECT_EQ(v.reasons[0].limit, 10000.0);
  // Covers the two other forms of the text: a time under a second is shown in whole milliseconds,
  // and an unset last message reads "no message".
  feed.lost = FeedLost{700'000'000, std::nullopt, "EOF"};
  EXPECT_EQ(decideVerdict({s, feed, required, std::nullopt}).reasons[0].text,
            "Feed lost at 700ms of 10.0s (no message): EOF");
}

// The counts are running totals, so a single probe says nothing about the run; the criterion needs
// the difference of two.
backend::PipelineStats probe(int64_t received, int64_t dropped) {
  backend::PipelineStats p;
  p.Data.TicksReceived = received;
  p.Data.TicksDropped = dropped;
  return p;
}

// In the first row dropped grows by 2565 - 500 = 2065 and received by 3292 - 1000 = 2292, which
// gives 90.10 %. Judged on the second probe's totals alone it would be 2565 of 3292, about 78 %.
// When received stays put or goes back there is no ratio to take, and the run fails with a text
// that says so, as it does when either probe is unset.
TEST(VerdictTest, TheDropRatioIsJudgedFromTheChangeBetweenTheProbes) {
  const stream::TestStats s = counters(1000, 1000, 0);
  const FeedSummary feed;
  FeedLimits limit;
  limit.maxDropRatio = 0.01;
  const struct {
    std::optional<backend::PipelineStats> before, after;
    std::string text;  // empty: kept
  } cases[] = {
      {probe(1000, 500), probe(3292, 2565),
       "Pipeline dropped 90.10% of ticks, above 1.00% (2065 of 2292)"},
      {probe(1000, 500), probe(2000, 510), ""},  // exactly 1 %: kept
      {probe(1000, 500), probe(2000, 511),
       "Pipeline dropped 1.10% of ticks, above 1.00% (11 of 1000)"},
      {probe(1000, 0), probe(1000, 0), "Pipeline statistics did not advance"},
      {probe(5000, 0), probe(10, 0), "Pipeline statistics did not advance"},  // restarted
      {probe(1000, 0), std::nullopt, "Pipeline statistics unavailable"},
      {std::nullopt, probe(1000, 0), "Pipeline statistics unavailable"},
  };
  for (const auto& c : cases) {
    const Verdict v = decideVerdict({s, feed, limit, std::nullopt}, {c.before, c.after});
    if (c.text.empty()) {
      // A PASS has no reasons, but the message is evaluated only when the expectation fails, and
      // then there is at least one to index.
      EXPECT_TRUE(v.passed()) << v.reasons[0].text;
      continue;
    }
    ASSERT_THAT(codes(v), ElementsAre("drop_ratio"));
    EXPECT_EQ(v.reasons[0].text, c.text);
  }
  // Without the option the probes are not judged.
  EXPECT_TRUE(decideVerdict({s, feed, {}, std::nullopt}).passed());
}

// The same 125 invalid ticks fail under both rules but with different codes: 125 is above the
// fixed 5, and 125 / 59884, about 0.0021, is above 0.001.
TEST(VerdictTest, AnInvalidRatioReplacesTheFixedRule) {
  const stream::TestStats s = counters(59884, 59759, 125);
  const FeedSummary feed;
  EXPECT_THAT(codes(decideVerdict({s, feed, {}, std::nullopt})), ElementsAre("too_many_invalid"));
  FeedLimits ratio;
  ratio.maxInvalidRatio = 0.001;
  const Verdict v = decideVerdict({s, feed, ratio, std::nullopt});
  ASSERT_THAT(codes(v), ElementsAre("invalid_ratio"));
  EXPECT_NEAR(*v.reasons[0].value, 125.0 / 59884, 1e-12);
  EXPECT_EQ(v.reasons[0].limit, 0.001);
  // The fixed criterion has to be gone from the checks altogether, not merely passed, or a report
  // would list both rules.
  for (const Check& c : v.checks) EXPECT_NE(c.name, "invalid <= 5");
}

// Symbols with no usable stored tick rank before those with a measured lag: unreadable or not
// read, then undecodable, then empty, then the lags from the largest down.
TEST(VerdictTest, TheStorageLagNamesTheWorstSymbolsFirst) {
  using State = storage::NewestStored::State;
  // The same instant as kNoonUtcNs, in milliseconds, the unit of the stored and the feed stamps.
  constexpr int64_t kFeedMs = 1'797'422'400'000;
  struct Symbol {
    std::string name;
    int64_t feedStampMs;                          // 0: no time-stamped tick on the feed
    std::optional<storage::NewestStored> stored;  // unset: not in stage 6's record
  };
  const auto found = [](int64_t ms) { return storage::NewestStored{State::kFound, ms, ""}; };
  const storage::NewestStored empty{State::kEmpty, 0, ""};
  // The value is the largest lag that could be measured, in milliseconds. In the second case four
  // symbols have none, so it comes from D's 12.3 s. Seven symbols are over the limit there: five
  // are named, H and E make up the "2 more", and F, at exactly 5 s, is not counted.
  const struct {
    const char* name;
    std::vector<Symbol> symbols;
    std::string text;  // "" for a pass
    std::vector<std::string> named;
    double value;
  } cases[] = {
      {"at the limit, ahead, unstamped, the empty symbol",
       {{"EURUSD", kFeedMs, found(kFeedMs - 5000)},
        {"GBPUSD", kFeedMs, found(kFeedMs + 300)},
        {"USDJPY", 0, found(kFeedMs - 60'000)},
        {"", kFeedMs, empty}},
       "",
       {},
       5000},
      {"worst first, then and N more",
       {{"D", kFeedMs, found(kFeedMs - 12'300)},
        {"E", kFeedMs, found(kFeedMs - 6000)},
        {"F", kFeedMs, found(kFeedMs - 5000)},
        {"B", kFeedMs, empty},
        {"C", kFeedMs, storage::NewestStored{State::kUndecodable, 0, ""}},
        {"H", kFeedMs, found(kFeedMs - 8000)},
        {"A", kFeedMs, storage::NewestStored{State::kUnreadable, 0, "NOPERM no lindex"}},
        {"G", kFeedMs, std::nullopt}},
       "Storage behind the feed by more than 5.0s: A (NOPERM no lindex), G (not read), "
       "C (undecodable), B (empty), D 12.3s and 2 more",
       {"A", "G", "C", "B", "D"},
       12'300},
      {"empty even without a time stamp on the feed, lag under a second",
       {{"EURUSD", 0, empty}, {"GBPUSD", kFeedMs, found(kFeedMs - 5700)}},
       "Storage behind the feed by more than 5.0s: EURUSD (empty), GBPUSD 5.7s",
       {"EURUSD", "GBPUSD"},
       5700},
  };
  for (const auto& c : cases) {
    stream::TestStats s = counters(1000, 1000, 0);
    std::map<std::string_view, storage::NewestStored> stored;
    for (const Symbol& sym : c.symbols) {
      // The key is a view of the name held in s.Symbols, and the stored map keeps views, not
      // strings, so s has to outlive it; hence s is declared first.
      const std::string_view key = s.Symbols.emplace(sym.name, 10).first->first;
      s.Timing.Symbols[key].LastStampMs = sym.feedStampMs;
      // A symbol without a value is left out of the map, which is how "not read" arises.
      if (sym.stored)
        stored.emplace(key, *sym.stored);
    }
    FeedLimits l;
    l.maxStorageLag = std::chrono::seconds(5);
    const FeedSummary feed;
    const Verdict v = decideVerdict({s, feed, l, std::nullopt, &stored});
    // The three fixed criteria come first and the storage lag is the fourth, so back() is the one
    // under test.
    ASSERT_EQ(v.checks.size(), 4u) << c.name;
    EXPECT_EQ(v.checks.back().name, "storage lag <= 5.0s");
    if (c.text.empty()) {
      EXPECT_TRUE(v.passed()) << c.name << ": " << v.checks.back().failure.text;
      // A passed check still carries what was measured: the lag of 5000 ms that just kept the
      // limit.
      EXPECT_EQ(v.checks.back().failure.value, c.value) << c.name;
      continue;
    }
    ASSERT_EQ(v.reasons.size(), 1u) << c.name;
    const Reason& r = v.reasons.front();
    EXPECT_EQ(r.code, "storage_lag");
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.symbols, c.named) << c.name;
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.limit, 5000) << c.name;
  }
}

// The input's last member is omitted and stays null, which has to read like a record that lacks
// every symbol: the run fails and does not pass for want of data.
TEST(VerdictTest, WithoutStageSixsRecordEverySymbolIsUnreadable) {
  stream::TestStats s = counters(1000, 1000, 0);
  s.Timing.Symbols[s.Symbols.emplace("EURUSD", 1000).first->first].LastStampMs = 1;
  FeedLimits l;
  l.maxStorageLag = std::chrono::seconds(5);
  const FeedSummary feed;
  const Verdict v = decideVerdict({s, feed, l, std::nullopt});
  EXPECT_THAT(codes(v), ElementsAre("storage_lag"));
  EXPECT_EQ(v.reasons.front().text, "Storage behind the feed by more than 5.0s: EURUSD (not read)");
}

// Breaks several criteria in one run and asks only that each code given is in kReasonCodes. It
// does not ask which codes come out, so a code that this run does not provoke is not covered here.
TEST(VerdictTest, EveryCodeGivenIsListed) {
  stream::TestStats s = counters(10, 0, 10);
  FeedSummary feed;
  feed.latencyCount = 1;
  feed.p99Ns = 2'000'000'000;
  feed.symbols = {silent("A", 5000)};
  FeedLimits all = limits(milliseconds(1), milliseconds(1));
  all.minRate = 1.0;
  all.expectSymbols = {"B"};
  for (const Reason& r : decideVerdict({s, feed, all, std::nullopt}).reasons)
    EXPECT_NE(std::find(std::begin(kReasonCodes), std::end(kReasonCodes), r.code),
              std::end(kReasonCodes))
        << r.code;
}

// The counters alone would pass, so the ERROR comes from the fatal text. The checks are still
// listed, the three fixed ones and the latency limit, so that a report can show what was left
// unjudged.
TEST(VerdictTest, AFatalStopIsErrorWithItsTextAndNoCriterionJudged) {
  const stream::TestStats s = counters(1000, 1000, 0);
  const FeedSummary feed;
  const Verdict v =
      decideVerdict({s, feed, limits(milliseconds(5), {}), "Backend health check failed"});
  EXPECT_EQ(verdictText(v), "ERROR");
  EXPECT_FALSE(v.passed());
  ASSERT_EQ(v.reasons.size(), 1u);
  EXPECT_EQ(v.reasons[0].code, "fatal_stop");
  EXPECT_EQ(v.reasons[0].text, "Backend health check failed");
  ASSERT_EQ(v.checks.size(), 4u);
  for (const Check& c : v.checks) EXPECT_EQ(c.state, Check::State::kNotJudged) << c.name;
}

}  // namespace
}  // namespace mdp::report
