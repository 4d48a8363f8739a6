/*
 * Checks summaryReport's Markdown against one made-up run: a complete failed run, the same run
 * turned into a fatal stop, and one with reasons too long for the cap. CollectedRun holds the four
 * objects that FinishedRun only refers to, so a test can alter its fixture first and render
 * afterwards. Expected text is mostly matched in pieces, so a failure points to the section it
 * concerns.
 */
#include "report/summary_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace mdp::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kSecond = 1'000'000'000;

Reason reason(std::string_view code, std::string text) {
  Reason r;
  r.code = code;
  r.text = std::move(text);
  return r;
}

// The latency figures follow from p99Ms: 9.0 gives 4.5, 9 and 18 ms. A p99Ms of 0 stands for a
// symbol without latencies, whose count of 0 keeps it out of the latency table.
SymbolSummary symbol(std::string_view name, int64_t silenceNs, double p99Ms) {
  SymbolSummary s;
  s.symbol = name;
  s.received = 10;
  s.longestSilenceNs = silenceNs;
  s.longestSilenceFromNs = 2 * kSecond;
  s.latencyCount = p99Ms > 0 ? 10 : 0;
  s.p50Ms = p99Ms / 2;
  s.p99Ms = p99Ms;
  s.maxMs = p99Ms * 2;
  return s;
}

// A run that collected for 4.5 s: five stages ran, the sixth too, and the verdict failed.
struct CollectedRun {
  RunRecord record;
  stream::TestStats stats;
  FeedSummary feed;
  ShownOptions options;

  CollectedRun() {
    for (StageRecord& st : record.stages) {
      st.state = StageState::kOk;
      st.elapsedNs = 12'000'000;
    }
    record.verdict.outcome = Verdict::Outcome::kFail;
    // Holds a pipe and an angle bracket in a symbol name, so the escaping is tested in a list item
    // as well as in a table.
    record.verdict.reasons.push_back(
        reason("max_gap", "Symbol silent for longer than 1.0s: a|b<c 4.1s from 12:00:03.210 UTC"));
    options.backend = "http://127.0.0.1:8080";
    options.duration = std::chrono::milliseconds(4500);
    stats.TicksReceived = 70;
    stats.TicksValid = 69;
    stats.TicksInvalid = 1;
    stats.StartTime = {0, 100 * kSecond};
    stats.EndTime = {0, 100 * kSecond + 4 * kSecond + kSecond / 2};
    // 10, 30, 20 and 4 ticks in the four whole seconds, 6 in the last half second: 12/s.
    stats.Timing.Rate = stream::TickRateSeries(stats.StartTime.monoNs, kSecond, 100);
    const int counts[] = {10, 30, 20, 4, 6};
    for (size_t slot = 0; slot < std::size(counts); ++slot) {
      // The slots add up to the 70 ticks of TicksReceived, and the single 1 passed as the last
      // argument, in the second slot, matches TicksInvalid. The expected highest rate of 30 shows
      // that both kinds are counted.
      for (int i = 0; i < counts[slot]; ++i)
        stats.Timing.Rate.add(stats.StartTime.monoNs + static_cast<int64_t>(slot) * kSecond,
                              i == 0 && slot == 1 ? 1 : 0);
    }
    stats.Timing.Rate.finish(stats.EndTime.monoNs);
    // Seven symbols: the five worst of each kind are shown, the empty one never.
    for (auto [name, silence, p99] :
         {std::tuple{"a|b<c", 4100, 1.0}, std::tuple{"EURUSD", 300, 9.0},
          std::tuple{"GBPUSD", 900, 0.0}, std::tuple{"USDJPY", 800, 3.0},
          std::tuple{"AUDUSD", 700, 4.0}, std::tuple{"NZDUSD", 600, 5.0},
          std::tuple{"USDCAD", 200, 6.0}, std::tuple{"", 9000, 50.0}}) {
      // GBPUSD has no latency, so it appears among the silences only; the empty name has the worst
      // figures of both kinds, so it would head each table if it were not skipped.
      feed.symbols.push_back(symbol(name, int64_t{silence} * 1'000'000, p99));
    }
  }
  // Starts from text already in the buffer, so a renderer that replaced it instead of appending
  // would fail the first test.
  std::string render() const {
    std::string out = "earlier\n";
    summaryReport({record, stats, feed, options}, out);
    return out;
  }
};

TEST(SummaryReportTest, ShowsTheVerdictStagesWorstSymbolsAndRate) {
  const CollectedRun run;
  const std::string md = run.render();
  EXPECT_EQ(md.rfind("earlier\n### mdp-e2e: \u2717 TEST FAILED\n", 0), 0u) << md;
  EXPECT_THAT(md, HasSubstr("- Symbol silent for longer than 1.0s: a&#124;b&#60;c 4.1s from "
                            "12:00:03.210 UTC\n"));
  EXPECT_THAT(md, HasSubstr("| 1. Checking backend health | \u2713 ok | 12ms |\n"));
  EXPECT_THAT(md, HasSubstr("| 6. Verifying Redis storage | \u2713 ok | 12ms |\n"));
  // Worst first, five at most, the empty symbol left out.
  EXPECT_THAT(md, HasSubstr("| a&#124;b&#60;c | 4.1s | 2.0s | 10 |\n"
                            "| GBPUSD | 900ms | 2.0s | 10 |\n"
                            "| USDJPY | 800ms | 2.0s | 10 |\n"
                            "| AUDUSD | 700ms | 2.0s | 10 |\n"
                            "| NZDUSD | 600ms | 2.0s | 10 |\n\n"));
  EXPECT_THAT(md, HasSubstr("| EURUSD | 4.500 ms | 9.000 ms | 18.000 ms |\n"
                            "| USDCAD | 3.000 ms | 6.000 ms | 12.000 ms |\n"
                            "| NZDUSD | 2.500 ms | 5.000 ms | 10.000 ms |\n"
                            "| AUDUSD | 2.000 ms | 4.000 ms | 8.000 ms |\n"
                            "| USDJPY | 1.500 ms | 3.000 ms | 6.000 ms |\n\n"));
  // Sorted, the rates are 4, 10, 12, 20 and 30, so the middle one is 12.
  EXPECT_THAT(md, HasSubstr("**Tick rate** (ticks per second, 5 slots of 1s): lowest 4.0, "
                            "median 12.0, highest 30.0\n"));
  EXPECT_EQ(md.substr(md.size() - 2), "\n\n");
}

TEST(SummaryReportTest, AfterAFatalStopShowsTheFailedStageAndNoFeed) {
  // The feed and counters stay filled, so the missing sections at the end come from the stage
  // state alone and not from empty data.
  CollectedRun run;
  for (StageRecord& st : run.record.stages) st.state = StageState::kNotRun;
  run.record.stages[0].state = StageState::kOk;
  run.record.stages[1].state = StageState::kFailed;
  run.record.stages[1].error = "Redis connection failed: NOAUTH `x` | y";
  run.record.verdict.outcome = Verdict::Outcome::kError;
  run.record.verdict.reasons = {reason("fatal_stop", run.record.stages[1].error)};
  run.record.exitStatus = 1;
  const std::string md = run.render();
  EXPECT_THAT(md, HasSubstr("### mdp-e2e: \u2717 ERROR\n"));
  EXPECT_THAT(md, HasSubstr("exit status 1\n"));
  EXPECT_THAT(md, HasSubstr("| 2. Checking Redis | \u2717 Redis connection failed: NOAUTH "
                            "&#96;x&#96; &#124; y | 12ms |\n"
                            "| 3. Authentication | not run | |\n"));
  EXPECT_THAT(md, Not(HasSubstr("Longest silences")));
  EXPECT_THAT(md, Not(HasSubstr("Tick rate")));
}

TEST(SummaryReportTest, ALongSummaryIsCutAtALineWithinTheCap) {
  CollectedRun run;
  const std::string pipes(1000, '|');  // each grows to six bytes
  run.record.verdict.reasons.clear();
  // 20 reasons of 1000 pipes become about 120,000 bytes once escaped, nearly twice the cap.
  for (int i = 0; i < 20; ++i)
    run.record.verdict.reasons.push_back(reason("missing_symbols", pipes));
  std::string md;
  summaryReport({run.record, run.stats, run.feed, run.options}, md);
  EXPECT_LE(md.size(), kSummaryCapBytes);
  // A reason line takes 6,003 bytes, so a cut at a line's end loses no more than that; 7000 leaves
  // a little room.
  EXPECT_GT(md.size(), kSummaryCapBytes - 7000);
  const std::string_view cut = "\n*Summary cut at 64 KiB.*\n\n";
  ASSERT_GE(md.size(), cut.size());
  EXPECT_EQ(md.substr(md.size() - cut.size()), cut);
  // Every line before the notice is whole: a reason line ends in its last escape.
  const std::string body = md.substr(0, md.size() - cut.size());
  EXPECT_EQ(body.substr(body.size() - 6), "&#124;");
}

}  // namespace
}  // namespace mdp::report
