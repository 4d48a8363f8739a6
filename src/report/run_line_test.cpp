/*
 * Runs runLine over a table of verdicts and latencies and compares the whole line, so a change of
 * order, spacing or rounding shows. The cases share one start, wall time and tick count; outcome,
 * reasons and latency figures vary.
 */
#include "report/run_line.h"

#include <gtest/gtest.h>

namespace mdp::report {
namespace {

TEST(RunLineTest, StartVerdictTimeTicksLatencyAndReasons) {
  struct Case {
    Verdict::Outcome outcome;
    std::vector<std::string> reasons;
    uint64_t latencyCount;
    uint64_t p99Ns;
    std::string want;
  };
  // 2026-12-16T00:10:00.750Z: the line shows whole seconds.
  constexpr int64_t kStart = 1'797'379'800'750'000'000;
  const Case cases[] = {
      {Verdict::Outcome::kPass,
       {},
       6000,
       1'240'000,
       "2026-12-16T00:10:00Z PASS 30.0s 6012 ticks p99 1.2ms"},
      {Verdict::Outcome::kPass,
       {},
       6000,
       85'400,
       "2026-12-16T00:10:00Z PASS 30.0s 6012 ticks p99 0.085ms"},
      {Verdict::Outcome::kFail,
       {"Tick latency p99 700ms above 500ms", "Symbol X silent for 4.1s"},
       6000,
       700'000'000,
       "2026-12-16T00:10:00Z FAIL 30.0s 6012 ticks p99 700.0ms; Tick latency p99 700ms above "
       "500ms; Symbol X silent for 4.1s"},
      // A fatal text from a peer is shown on the one line, its line break escaped.
      {Verdict::Outcome::kError,
       {"dial tcp: refused\nagain"},
       0,
       0,
       "2026-12-16T00:10:00Z ERROR 30.0s 6012 ticks p99 -; dial tcp: refused\\nagain"},
  };
  for (const Case& c : cases) {
    RunRecord record;
    record.startedWallNs = kStart;
    // The difference of the monotonic readings is 30.04 s, which prints as 30.0s; the wall clock
    // gives only the start.
    record.startedMonoNs = 5'000'000'000;
    record.endedMonoNs = 35'040'000'000;
    record.verdict.outcome = c.outcome;
    // Only the text is set, for runLine reads nothing else of a reason.
    for (const std::string& text : c.reasons) {
      Reason reason;
      reason.text = text;
      record.verdict.reasons.push_back(reason);
    }
    stream::TestStats stats;
    stats.TicksReceived = 6012;
    FeedSummary feed;
    // A count of 0 makes the line show a dash, whatever p99Ns holds.
    feed.latencyCount = c.latencyCount;
    feed.p99Ns = c.p99Ns;
    EXPECT_EQ(runLine(record, stats, feed), c.want);
  }
}

}  // namespace
}  // namespace mdp::report
