/*
 * Renders hand-built runs through metricsReport and metricsReportCapped and looks for exact sample
 * lines in the text. The tests put a RunRecord, TestStats and a FeedSummary together as one
 * FinishedRun, with the wall-clock time of the run's end as its last value. The renderer can leave
 * text in `out` or hand pieces to the spill callback, so a test that drops the pieces sees only
 * what stayed in `out`.
 */
#include "report/metrics_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/version.h"

namespace mdp::report {
namespace {

// A plain substring search, so most expectations carry a newline at both ends to pin a whole line.
// Without the last one, a value of 1 would also match 15.
bool has(const std::string& doc, std::string_view part) {
  return doc.find(part) != std::string::npos;
}

// Success only on PASS; a duration for each stage that ran; a stored length only for the
// symbols stage 6 read; the run's end time in seconds.
TEST(MetricsReportTest, ReadsTheVerdictStagesAndStoredLengths) {
  const ShownOptions options;
  RunRecord record;
  record.startedMonoNs = 0;
  // The run's length is the difference of the two monotonic times: 2'500'000'000 - 0 ns shows as
  // 2.5 seconds.
  record.endedMonoNs = 2'500'000'000;
  record.stages[0].state = StageState::kOk;
  record.stages[0].elapsedNs = 250'000'000;
  stream::TestStats stats;
  stats.TicksReceived = stats.TicksValid = 200;
  // The quote in the first name must come out as a backslash and a quote, or it would end the
  // label value early. The two counts add up to the 200 ticks above.
  stats.Symbols = {{"A\"B", 150}, {"C", 50}};
  stats.Timing.Symbols["A\"B"];
  stats.Timing.Symbols["C"];
  record.stored = {{"C", 9}};
  const FeedSummary feed = summarizeFeed(stats);
  for (const bool passed : {true, false}) {
    record.verdict.outcome = passed ? Verdict::Outcome::kPass : Verdict::Outcome::kFail;
    // A fresh string for each outcome, so the second pass cannot find lines left by the first.
    std::string out;
    metricsReport({record, stats, feed, options, 1'700'000'000'123'456'789}, out,
                  [](std::string_view) {});
    EXPECT_TRUE(has(out, passed ? "\nmdp_e2e_probe_success 1\n" : "\nmdp_e2e_probe_success 0\n"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_run_duration_seconds 2.5\n"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_stage_duration_seconds{stage=\"backend_health\"} 0.25\n"));
    // Only stage 0 was given a state and a time, so a stage left at its defaults must have no
    // duration line, rather than one of 0.
    EXPECT_FALSE(has(out, "stage=\"redis\""));
    EXPECT_TRUE(has(out, "\nmdp_e2e_symbol_ticks{symbol=\"A\\\"B\"} 150\n")) << out;
    EXPECT_TRUE(has(out, "\nmdp_e2e_symbol_stored_ticks{symbol=\"C\"} 9\n"));
    // The match stops after the A because the rest of that name is escaped. No stored length is
    // known for it, and a 0 would read as an empty store.
    EXPECT_FALSE(has(out, "mdp_e2e_symbol_stored_ticks{symbol=\"A"));
    // 1'700'000'000'123'456'789 ns keeps three decimals as seconds: 1700000000.123.
    EXPECT_TRUE(has(out, "\nmdp_e2e_last_run_timestamp_seconds 1700000000.123\n"));
  }
}

// The verdict as one series per outcome, every criterion's code with 1 only where it fired,
// the stage that stopped the run; the empty symbol under "(empty)"; no family ends in _total.
TEST(MetricsReportTest, ShowsTheVerdictItsCodesAndTheFatalStage) {
  const ShownOptions options;
  stream::TestStats stats;
  stats.TicksReceived = stats.TicksInvalid = 4;
  stats.Symbols = {{"", 4}};
  stats.Timing.Symbols[""];
  const FeedSummary feed = summarizeFeed(stats);
  // One run's input and the labels expected from it. `failedStage` counts from 1, as the gauge
  // does, which leaves 0 free for a run that no stage stopped.
  struct Case {
    Verdict::Outcome outcome;
    std::vector<std::string_view> codes;
    size_t failedStage;  // 0: none
    std::string_view verdict, fatalStage;
  };
  for (const Case& c :
       {Case{Verdict::Outcome::kPass, {}, 0, "PASS", "0"},
        Case{Verdict::Outcome::kFail, {"insufficient_data", "max_gap"}, 0, "FAIL", "0"},
        Case{Verdict::Outcome::kError, {"fatal_stop"}, 4, "ERROR", "4"}}) {
    RunRecord record;
    record.verdict.outcome = c.outcome;
    for (std::string_view code : c.codes)
      record.verdict.reasons.push_back({code, "text", {}, {}, {}});
    // Stages before the failed one are set to kOk. For 4, indexes 0 to 2 pass and index 3 fails;
    // for 0 the loop sets nothing.
    for (size_t i = 0; i < c.failedStage; ++i)
      record.stages[i].state = i + 1 == c.failedStage ? StageState::kFailed : StageState::kOk;
    std::string out;
    metricsReport({record, stats, feed, options, 0}, out, [](std::string_view) {});
    for (std::string_view v : {"PASS", "FAIL", "ERROR"}) {
      EXPECT_TRUE(has(out, "\nmdp_e2e_verdict{verdict=\"" + std::string(v) + "\"} " +
                               (v == c.verdict ? "1" : "0") + "\n"))
          << c.verdict << out;
    }
    // Every criterion must have a line, also when it did not fire, so each code is checked for
    // either 1 or 0.
    for (std::string_view code : kCriterionCodes) {
      const bool fired = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
      EXPECT_TRUE(has(out, "\nmdp_e2e_check_failed{reason=\"" + std::string(code) + "\"} " +
                               (fired ? "1" : "0") + "\n"))
          << c.verdict << " " << code;
    }
    // fatal_stop is a reason code but no criterion: the fatal stage gauge shows the stop instead.
    EXPECT_FALSE(has(out, "reason=\"fatal_stop\""));
    EXPECT_TRUE(has(out, "\nmdp_e2e_fatal_stage " + std::string(c.fatalStage) + "\n"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_symbol_ticks{symbol=\"(empty)\"} 4\n"));
    // The symbol here is empty, so this would catch it being written as an empty label value.
    EXPECT_FALSE(has(out, "=\"\""));
    EXPECT_TRUE(has(out, "\nmdp_e2e_run_ticks{result=\"invalid\"} 4\n"));
    EXPECT_TRUE(has(out, std::string("\nmdp_e2e_build_info{version=\"") +
                             std::string(fullVersion()) + "\"} 1\n"));
    // These values describe a single run and can go down in the next one, so neither the _total
    // ending nor the counter type fits them.
    EXPECT_FALSE(has(out, "_total"));
    EXPECT_FALSE(has(out, " counter\n"));
  }
}

// Under a cap the longest silent symbols are shown, in every per-symbol family, and the cap
// and the number left out are gauges; without one (the file) every symbol is shown and
// neither gauge is.
TEST(MetricsReportTest, CapsThePerSymbolSeriesLongestSilentFirst) {
  const ShownOptions options;
  RunRecord record;
  stream::TestStats stats;
  FeedSummary feed;
  // By silence the order is B (3 s), C (2 s), A (1 s), D (0.5 s). The input order differs, so
  // keeping the first two as given would fail.
  for (const auto& [symbol, silenceNs] :
       {std::pair{"A", int64_t{1'000'000'000}}, std::pair{"B", int64_t{3'000'000'000}},
        std::pair{"C", int64_t{2'000'000'000}}, std::pair{"D", int64_t{500'000'000}}}) {
    SymbolSummary sym;
    sym.symbol = symbol;
    sym.longestSilenceNs = silenceNs;
    feed.symbols.push_back(sym);
    // Each symbol gets a stored length, so one missing from that family was left out by the cap
    // and not for lack of data.
    record.stored[symbol] = 1;
  }
  const auto render = [&](size_t cap) {
    std::string whole;
    std::string rest;
    metricsReportCapped({record, stats, feed, options, 0}, cap, rest,
                        [&whole](std::string_view piece) { whole += piece; });
    // Spilled pieces come before what is left in `rest`, so this order gives the text as a reader
    // would get it.
    return whole + rest;
  };
  const std::string capped = render(2);
  for (const std::string_view family : {"mdp_e2e_symbol_ticks", "mdp_e2e_symbol_stored_ticks",
                                        "mdp_e2e_symbol_max_silence_seconds"}) {
    for (const std::string_view symbol : {"B", "C"})
      EXPECT_TRUE(has(capped, std::string(family) + "{symbol=\"" + std::string(symbol) + "\"}"))
          << family << symbol;
    for (const std::string_view symbol : {"A", "D"})
      EXPECT_FALSE(has(capped, std::string(family) + "{symbol=\"" + std::string(symbol) + "\"}"))
          << family << symbol;
  }
  EXPECT_TRUE(has(capped, "\nmdp_e2e_symbol_series_limit 2\n"));
  EXPECT_TRUE(has(capped, "\nmdp_e2e_symbol_series_omitted 2\n"));
  // A cap of 0 leaves out all four symbols; it does not mean "no limit".
  EXPECT_TRUE(has(render(0), "\nmdp_e2e_symbol_series_omitted 4\n"));

  std::string file;
  metricsReport({record, stats, feed, options, 0}, file, [&file](std::string_view) {});
  // D has the shortest silence, so it would be the first to go if a cap applied here.
  EXPECT_TRUE(has(file, "mdp_e2e_symbol_ticks{symbol=\"D\"}"));
  // The shared prefix covers both the limit and the omitted gauge.
  EXPECT_FALSE(has(file, "mdp_e2e_symbol_series"));
}

}  // namespace
}  // namespace mdp::report
