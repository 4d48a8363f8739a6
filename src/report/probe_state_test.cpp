/*
 * Feeds sample runs to ProbeTotals and RunHistory and checks the text and the page they produce.
 * The totals are tested before any run and after four, with sums, bucket places and the last
 * success worked out by hand. The history gets more runs than it keeps, which shows both the order
 * and which runs drop out. Nothing touches the network or the clock: all times are set in the
 * tests.
 */
#include "report/probe_state.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::report {
namespace {

bool has(const std::string& doc, std::string_view part) {
  return doc.find(part) != std::string::npos;
}

// Owns the parts that a FinishedRun is put together from, so a test can set just the fields it
// needs and leave the others at their defaults.
struct SampleRun {
  RunRecord record;
  stream::TestStats stats;
  FeedSummary feed;
  ShownOptions options;
  // The end time is given per call, so one sample can be added several times as runs that ended at
  // different moments.
  FinishedRun finished(int64_t nowWallNs) const {
    return {record, stats, feed, options, nowWallNs};
  }
};

// Every series is there at 0 before any run, so increase() sees the first failure.
TEST(ProbeTotalsTest, ShowsEverySeriesAtZeroFromTheStart) {
  std::string out;
  // No run is added: a series missing here would be one that is created only by its first event.
  ProbeTotals().render(out);
  for (const std::string_view line : {"\nmdp_e2e_runs_total{verdict=\"ERROR\"} 0\n",
                                      "\nmdp_e2e_ticks_received_total{result=\"invalid\"} 0\n",
                                      "\nmdp_e2e_check_failures_total{reason=\"storage_lag\"} 0\n",
                                      "\nmdp_e2e_check_failures_total{reason=\"fatal_stop\"} 0\n",
                                      "\nmdp_e2e_fatal_stops_total{stage=\"storage\"} 0\n",
                                      "\nmdp_e2e_clock_ahead_ticks_total 0\n",
                                      "\nmdp_e2e_tick_latency_seconds_bucket{le=\"+Inf\"} 0\n",
                                      "\nmdp_e2e_last_success_timestamp_seconds 0\n"})
    EXPECT_TRUE(has(out, line)) << line;
  EXPECT_TRUE(has(out, "# TYPE mdp_e2e_tick_latency_seconds histogram\n"));
}

// Runs add up: verdicts, ticks, reasons, the stage a fatal stop failed, clock-ahead ticks,
// and each latency in its bucket (cumulated; beyond the last bound only in +Inf).
TEST(ProbeTotalsTest, AddsUpRunsAndPlacesLatenciesInTheirBuckets) {
  SampleRun pass;
  pass.record.verdict.outcome = Verdict::Outcome::kPass;
  pass.stats.TicksValid = 150;
  pass.stats.TicksInvalid = 2;
  // One latency each for the buckets up to 0.5 ms, 1 ms and 2.5 ms, and one beyond 60 s. 980'000
  // lies 20'000 below its bound, more than the width of its histogram bucket (at most 1/64, about
  // 15'300), so it cannot slip into the next one.
  for (const uint64_t ns : {400'000ULL, 980'000ULL, 1'100'000ULL, 70'000'000'000ULL})
    pass.stats.Timing.Latency.add(ns);
  // Kept apart from the histogram, so it is set by hand: 400'000 + 980'000 + 1'100'000 +
  // 70'000'000'000 ns, which shows as 70.00248 s.
  pass.stats.Timing.LatencySumNs = 70'002'480'000;
  pass.stats.Timing.NegativeCount = 3;

  SampleRun fail;
  fail.record.verdict.outcome = Verdict::Outcome::kFail;
  fail.stats.TicksValid = 50;
  Reason latency;
  latency.code = "max_latency";
  Reason gap;
  gap.code = "max_gap";
  // Two reasons in one run: each code must be counted, not just the first.
  fail.record.verdict.reasons = {latency, gap};

  SampleRun error;
  error.record.verdict.outcome = Verdict::Outcome::kError;
  Reason fatal;
  fatal.code = "fatal_stop";
  error.record.verdict.reasons = {fatal};
  // Index 3 is the stage named "websocket", the label expected below.
  error.record.stages[3].state = StageState::kFailed;

  ProbeTotals totals;
  // The only run that passes comes first, so its time must remain the last success although three
  // runs end after it.
  totals.add(pass.finished(1'700'000'000'000'000'000));
  totals.add(fail.finished(1'700'000'010'000'000'000));
  // The same failing run a second time: its reasons reach 2, and the valid ticks are 150 + 50 + 50
  // = 250.
  totals.add(fail.finished(1'700'000'020'000'000'000));
  totals.add(error.finished(1'700'000'030'000'000'000));
  std::string out;
  totals.render(out);
  // The bucket lines must read 1, 2, 3, stay at 3 up to 60 s and reach 4 only at +Inf.
  for (const std::string_view line : {
           "\nmdp_e2e_runs_total{verdict=\"PASS\"} 1\n",
           "\nmdp_e2e_runs_total{verdict=\"FAIL\"} 2\n",
           "\nmdp_e2e_runs_total{verdict=\"ERROR\"} 1\n",
           "\nmdp_e2e_ticks_received_total{result=\"valid\"} 250\n",
           "\nmdp_e2e_ticks_received_total{result=\"invalid\"} 2\n",
           "\nmdp_e2e_check_failures_total{reason=\"max_latency\"} 2\n",
           "\nmdp_e2e_check_failures_total{reason=\"max_gap\"} 2\n",
           "\nmdp_e2e_check_failures_total{reason=\"insufficient_data\"} 0\n",
           "\nmdp_e2e_check_failures_total{reason=\"fatal_stop\"} 1\n",
           "\nmdp_e2e_fatal_stops_total{stage=\"websocket\"} 1\n",
           "\nmdp_e2e_fatal_stops_total{stage=\"collection\"} 0\n",
           "\nmdp_e2e_clock_ahead_ticks_total 3\n",
           "\nmdp_e2e_tick_latency_seconds_bucket{le=\"0.0005\"} 1\n",
           "\nmdp_e2e_tick_latency_seconds_bucket{le=\"0.001\"} 2\n",
           "\nmdp_e2e_tick_latency_seconds_bucket{le=\"0.0025\"} 3\n",
           "\nmdp_e2e_tick_latency_seconds_bucket{le=\"60\"} 3\n",
           "\nmdp_e2e_tick_latency_seconds_bucket{le=\"+Inf\"} 4\n",
           "\nmdp_e2e_tick_latency_seconds_sum 70.00248\n",
           "\nmdp_e2e_tick_latency_seconds_count 4\n",
           "\nmdp_e2e_last_success_timestamp_seconds 1700000000.000\n",
       })
    EXPECT_TRUE(has(out, line)) << line << out;
}

// The front page keeps the newest 50 runs, newest first, their reasons escaped.
TEST(RunHistoryTest, KeepsTheLastFiftyRunsNewestFirst) {
  RunHistory history;
  SampleRun run;
  run.record.verdict.outcome = Verdict::Outcome::kFail;
  Reason reason;
  reason.text = "Symbol <b>&";
  run.record.verdict.reasons = {reason};
  for (int i = 0; i < 60; ++i) {
    // Starts lie one second apart, so each row can be told by its time. The sample is changed and
    // added again, which works only if the history copies what it needs.
    run.record.startedWallNs = (1'700'000'000LL + i) * 1'000'000'000LL;
    // The end time is 0 because the history shows the start alone.
    history.add(run.finished(0));
  }
  const std::string page = history.page();
  // Counts the data rows; the heading row opens with a th cell and does not match.
  size_t rows = 0;
  for (size_t at = page.find("<tr><td>"); at != std::string::npos;
       at = page.find("<tr><td>", at + 1))
    ++rows;
  EXPECT_EQ(rows, RunHistory::kKept);
  // 1700000059 is 2023-11-14T22:14:19Z: the newest run, first; the tenth run is gone.
  EXPECT_LT(page.find("2023-11-14T22:14:19"), page.find("2023-11-14T22:14:18"));
  // Runs 0 to 9 are dropped. Run 9 started at 22:13:29, so it is the newest that must be missing,
  // and the oldest row kept is 22:13:30.
  EXPECT_FALSE(has(page, "2023-11-14T22:13:29"));
  EXPECT_TRUE(has(page, "Symbol &lt;b&gt;&amp;"));
  // The page's own markup has no bold tag, so a match could only come from the reason's text.
  EXPECT_FALSE(has(page, "<b>"));
}

}  // namespace
}  // namespace mdp::report
