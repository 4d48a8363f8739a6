#include "report/metrics_report.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::report {
namespace {

bool has(const std::string& doc, std::string_view part) {
  return doc.find(part) != std::string::npos;
}

// Success only on PASS; a duration for each stage that ran; a stored length only for the
// symbols stage 6 read; the run's end time in seconds.
TEST(MetricsReportTest, ReadsTheVerdictStagesAndStoredLengths) {
  const ShownOptions options;
  RunRecord record;
  record.startedMonoNs = 0;
  record.endedMonoNs = 2'500'000'000;
  record.stages[0].state = StageState::kOk;
  record.stages[0].elapsedNs = 250'000'000;
  stream::TestStats stats;
  stats.TicksReceived = stats.TicksValid = 200;
  stats.Symbols = {{"A\"B", 150}, {"C", 50}};
  stats.Timing.Symbols["A\"B"];
  stats.Timing.Symbols["C"];
  record.stored = {{"C", 9}};
  const FeedSummary feed = summarizeFeed(stats);
  for (const bool passed : {true, false}) {
    record.verdict.outcome = passed ? Verdict::Outcome::kPass : Verdict::Outcome::kFail;
    std::string out;
    metricsReport({record, stats, feed, options, 1'700'000'000'123'456'789}, out,
                  [](std::string_view) {});
    EXPECT_TRUE(has(out, passed ? "\nmdp_e2e_probe_success 1\n" : "\nmdp_e2e_probe_success 0\n"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_run_duration_seconds 2.5\n"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_stage_duration_seconds{stage=\"backend_health\"} 0.25\n"));
    EXPECT_FALSE(has(out, "stage=\"redis\""));
    EXPECT_TRUE(has(out, "\nmdp_e2e_symbol_ticks_total{symbol=\"A\\\"B\"} 150\n")) << out;
    EXPECT_TRUE(has(out, "\nmdp_e2e_symbol_stored_ticks{symbol=\"C\"} 9\n"));
    EXPECT_FALSE(has(out, "mdp_e2e_symbol_stored_ticks{symbol=\"A"));
    EXPECT_TRUE(has(out, "\nmdp_e2e_last_run_timestamp_seconds 1700000000.123\n"));
  }
}

}  // namespace
}  // namespace mdp::report
