#include "report/console_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace mdp::report {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The feed summary is not derived from `stats` here, so a test that needs feed values must set
// them itself.
struct ClosingReportTest : ::testing::Test {
  console::CapturingConsole console;
  stream::TestStats stats;
  RunRecord record;
  FeedSummary feed;
  ShownOptions options;

  // The two parts as the run frame prints them, the verdict decided from the counters.
  void print() {
    // The results need only the counters, so the verdict can be decided after them, but it must be
    // in the record before the closing part prints it.
    printResults(console, stats);
    record.verdict = decideVerdict({stats, feed, {}, std::nullopt});
    printClosing(console, {record, stats, feed, options});
  }

  // The captured lines from `from` up to but not including `to`; both must lie within the captured
  // output.
  std::vector<std::string> lines(size_t from, size_t to) {
    return {console.outLines.begin() + static_cast<long>(from),
            console.outLines.begin() + static_cast<long>(to)};
  }
};

TEST_F(ClosingReportTest, PrintsEveryBlockInOrder) {
  stats.TicksReceived = 300;
  stats.TicksValid = 299;
  stats.TicksInvalid = 1;
  stats.Symbols = {{"EURUSD", 200}, {"GBPUSD", 100}};
  // The second numbers are 3 s apart, which gives the duration of 3s and, with 300 ticks, the rate
  // of 100.
  stats.StartTime = {0, 1'000'000'000};
  stats.EndTime = {0, 4'000'000'000};
  backend::PipelineStats p;
  p.Data.TicksProcessed = 5000;
  // The double nearest to 2.675 lies slightly below it, so two decimals give 2.67 and not 2.68.
  p.Data.AvgLatencyMs = 2.675;
  p.Data.TicksDropped = 3;
  p.Data.OHLCBarsGenerated = 42;
  record.secondProbe = p;

  print();
  const auto& out = console.outLines;
  // Twelve lines up to the symbols heading, two symbols, four for the pipeline heading, four
  // counters, and three for the verdict block.
  ASSERT_EQ(out.size(), 25u);
  EXPECT_THAT(lines(0, 12), ElementsAre("", std::string(kRule), "Test Results", std::string(kRule),
                                        "Duration: 3s", "Total ticks received: 300",
                                        "Valid ticks: 299", "Invalid ticks: 1", "Unique symbols: 2",
                                        "Avg throughput: 100 ticks/sec", "", "Symbols received:"));
  // Compared without regard to order, because the report prints symbols as the container yields
  // them.
  EXPECT_THAT(lines(12, 14), UnorderedElementsAre("  EURUSD: 200", "  GBPUSD: 100"));
  EXPECT_THAT(lines(14, 25),
              ElementsAre("", std::string(kRule), "Pipeline Statistics", std::string(kRule),
                          "Total ticks processed by pipeline: 5000", "Pipeline latency: 2.67 ms",
                          "Dropped ticks: 3", "OHLC bars generated: 42", "", std::string(kRule),
                          "\u2713 TEST PASSED"));
}

// With equal times the rate is 0 / 0, which must print as NaN and not stop the report. No symbol
// lines follow the heading, so the blank line moves up to 12.
TEST_F(ClosingReportTest, NoTicksAndZeroElapsedTimePrintNaN) {
  stats.StartTime = stats.EndTime = {5, 5};
  record.secondProbe = backend::PipelineStats{};
  print();
  const auto& out = console.outLines;
  EXPECT_EQ(out[4], "Duration: 0s");
  EXPECT_EQ(out[8], "Unique symbols: 0");
  EXPECT_EQ(out[9], "Avg throughput: NaN ticks/sec");
  EXPECT_EQ(out[11], "Symbols received:");
  EXPECT_EQ(out[12], "");
  EXPECT_EQ(out[17], "Pipeline latency: 0.00 ms");
  EXPECT_THAT(lines(out.size() - 2, out.size()),
              ElementsAre("\u2717 TEST FAILED", "  Reason: Insufficient data received"));
}

// The second probe stays unset, which is how a failed health check reaches the report.
TEST_F(ClosingReportTest, FailedSecondProbeSaysSoInsteadOfCounters) {
  stats.StartTime = {0, 0};
  stats.EndTime = {0, 1'000'000'000};
  print();
  const auto& out = console.outLines;
  EXPECT_THAT(lines(12, out.size()),
              ElementsAre("", std::string(kRule), "Pipeline Statistics", std::string(kRule),
                          "Pipeline statistics unavailable (backend health check failed)", "",
                          std::string(kRule), "\u2717 TEST FAILED",
                          "  Reason: Insufficient data received"));
}

// A line break inside a symbol must come out as a backslash and an n. Otherwise the text after it
// would stand on a line of its own and read like the verdict.
TEST_F(ClosingReportTest, SymbolsPrintSafely) {
  stats.TicksReceived = 2;
  stats.TicksInvalid = 2;
  stats.Symbols = {{"", 1}, {"EUR\n\u2713 TEST PASSED", 1}};
  stats.EndTime = {0, 1'000'000'000};
  print();
  EXPECT_THAT(lines(12, 14), UnorderedElementsAre("  : 1", "  EUR\\n\u2713 TEST PASSED: 1"));
  for (const auto& line : console.outLines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

// -verbose adds the Feed Timing block before the verdict; each reason of the verdict gets
// the console's prefix.
TEST_F(ClosingReportTest, VerboseAddsFeedTimingAndReasonsGetTheirPrefix) {
  options.verbose = true;
  stats.EndTime = {0, 1'000'000'000};
  printClosing(console, {record, stats, feed, options});
  EXPECT_THAT(lines(1, 5), ElementsAre("", std::string(kRule), "Feed Timing", std::string(kRule)));
  record.verdict.outcome = Verdict::Outcome::kFail;
  record.verdict.reasons = {{"max_gap", "Symbol silent for longer than 2s", 3000.0, 2000.0, {}}};
  EXPECT_THAT(verdictLines(record.verdict),
              ElementsAre("\u2717 TEST FAILED", "  Reason: Symbol silent for longer than 2s"));
}

// 300 ticks in 1.5 s are 200 per second; the zero durations pin the NaN and infinity that the
// reports have to cope with.
TEST(AverageThroughputTest, DividesBySecondsWithoutGuard) {
  EXPECT_DOUBLE_EQ(averageThroughput(300, milliseconds(1500)), 200.0);
  EXPECT_TRUE(std::isnan(averageThroughput(0, Duration(0))));
  EXPECT_TRUE(std::isinf(averageThroughput(5, Duration(0))));
}

}  // namespace
}  // namespace mdp::report
