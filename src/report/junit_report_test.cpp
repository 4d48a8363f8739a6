/*
 * Renders hand-built runs as JUnit XML and searches the text for exact elements and totals. The
 * tests cover failed criteria, a fatal stop, and a passing run that still carries evidence.
 * Without optional limits a run has nine cases, six stages and three criteria, and a limit that is
 * set adds one, so a new stage or criterion changes the expected totals.
 */
#include "report/junit_report.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::report {
namespace {

bool has(const std::string& doc, std::string_view part) {
  return doc.find(part) != std::string::npos;
}

// The sink drops what it is given. That works because junitReport leaves the whole document in
// out; if it began to spill, text would go missing here.
std::string render(const RunRecord& record, const stream::TestStats& stats, const FeedSummary& feed,
                   const ShownOptions& options) {
  std::string out;
  junitReport({record, stats, feed, options}, out, [](std::string_view) {});
  return out;
}

// The verdict's criteria become test cases as the verdict judged them: the limits appear
// only when set, and a failure carries the criterion's own message.
TEST(JunitReportTest, CasesFollowTheVerdictsCriteria) {
  ShownOptions options;
  options.backend = "http://b";
  RunRecord record;
  for (StageRecord& st : record.stages) st.state = StageState::kOk;
  stream::TestStats stats;
  // Fifty valid ticks miss both the received and the valid criterion. With the silence limit below
  // that makes three failures, while "invalid <= 5" passes with 0.
  stats.TicksReceived = stats.TicksValid = 50;
  FeedSummary feed;
  // The summary is written by hand here, so the total and the symbol's own silence must be kept
  // equal: the limit's message names the symbol and its silence.
  feed.longestSilenceNs = 3'000'000'000;
  SymbolSummary gbp;
  gbp.symbol = "GBPUSD";
  gbp.longestSilenceNs = feed.longestSilenceNs;
  feed.symbols = {gbp};
  FeedLimits gapLimit;
  // The limit is 2 s against a silence of 3 s, and setting it is what brings in the tenth case.
  gapLimit.maxGap = std::chrono::milliseconds(2000);
  record.verdict = decideVerdict({stats, feed, gapLimit, std::nullopt});
  const std::string xml = render(record, stats, feed, options);
  EXPECT_TRUE(has(xml, R"(tests="10" failures="3" errors="0" skipped="0")")) << xml;
  EXPECT_TRUE(has(xml, R"(<property name="verdict" value="FAIL"/>)"));
  EXPECT_TRUE(has(xml, R"(<testcase name="received &gt; 100" classname="mdp-e2e.verdict")"));
  EXPECT_TRUE(has(xml, R"(<failure message="Valid ticks: 50, not above 95" type="verdict">)"));
  // A verdict case has no duration of its own and shows 0.000; having passed without evidence, it
  // closes at once.
  EXPECT_TRUE(has(xml, R"(<testcase name="invalid &lt;= 5" classname="mdp-e2e.verdict" )"
                       R"(time="0.000"/>)"));
  EXPECT_TRUE(has(xml, R"(<testcase name="longest silence &lt;= 2s")"));
  EXPECT_TRUE(has(
      xml,
      R"(<failure message="Symbol silent for longer than 2s: GBPUSD 3.0s from 00:00:00.000 UTC" type="verdict">)"));
  // No latency limit was set, so there must be no case for it.
  EXPECT_FALSE(has(xml, "tick latency"));
}

// After a fatal stop: the failed stage is a failure of type "fatal" whose text adds the
// cause under the fatal line, the later stages and every criterion are skipped.
TEST(JunitReportTest, AFatalStopFailsItsStageWithItsCauseAndSkipsTheRest) {
  const ShownOptions options;
  RunRecord record;
  record.stages[0].state = StageState::kFailed;
  // Ends in a real line break, which the report must show as a backslash and an n.
  record.stages[0].error = "Backend health check failed\n";
  record.stages[0].cause = R"(Get "http://b/x": unexpected status 404 <Not Found> & "more")";
  const stream::TestStats stats;
  const FeedSummary feed;
  record.verdict = decideVerdict({stats, feed, {}, "Backend health check failed\n"});
  const std::string xml = render(record, stats, feed, options);
  // One failed stage, and eight skipped cases: the five later stages and the three criteria.
  EXPECT_TRUE(has(xml, R"(tests="9" failures="1" errors="0" skipped="8")")) << xml;
  // The raw strings expect the two characters \n from the message, while the ordinary string
  // before "cause" expects a real line break.
  EXPECT_TRUE(has(xml,
                  R"(<failure message="Backend health check failed\n" type="fatal">)"
                  R"(Backend health check failed\n)"
                  "\ncause: Get &quot;http://b/x&quot;: unexpected status 404 &lt;Not Found&gt; "
                  "&amp; &quot;more&quot;</failure>"))
      << xml;
  // Matches an opening tag with content only; the suite's own empty element is written as
  // <system-err/> and does not match.
  EXPECT_FALSE(has(xml, "<system-err>"));
  EXPECT_TRUE(has(xml, R"(<skipped message="not run after the fatal stop"/>)"));
  EXPECT_TRUE(has(xml, R"(<skipped message="no verdict after the fatal stop"/>)"));
  EXPECT_TRUE(has(xml, R"(<property name="verdict" value="ERROR"/>)"));
}

// A run that passes, but whose feed ended early and some of whose lengths could not be
// read: stage 5 and stage 6 stay passed and carry that evidence in their system-err; a
// stage without any stays an empty case.
TEST(JunitReportTest, PassedStagesCarryTheFeedLossAndTheStorageErrors) {
  const ShownOptions options;
  RunRecord record;
  for (StageRecord& st : record.stages) st.state = StageState::kOk;
  stream::TestStats stats;
  stats.TicksReceived = stats.TicksValid = 500;
  // The name holds an escape character and a "<", so it passes through both the console and the
  // XML escaping.
  stats.Symbols = {{"EURUSD", 300}, {"GBP\x1b<", 200}};
  // The names are taken from the keys in stats, so they view strings that live as long as stats
  // does.
  const std::string_view eur = stats.Symbols.find("EURUSD")->first;
  const std::string_view gbp = stats.Symbols.find("GBP\x1b<")->first;
  record.storageErrors = {{eur, "NOPERM user 'ci' has no permissions to run the 'llen' command"},
                          {gbp, "ERR <x> & y"}};
  FeedSummary feed;
  // 2,000,000,000 ns and 1,500,000,000 ns appear below as "at 2.0s" and "last message at 1.5s".
  feed.lost = FeedLost{2'000'000'000, 1'500'000'000, "websocket: read limit exceeded"};
  record.verdict = decideVerdict({stats, feed, {}, std::nullopt});
  const std::string xml = render(record, stats, feed, options);
  EXPECT_TRUE(has(xml, R"(tests="9" failures="0" errors="0" skipped="0")")) << xml;
  EXPECT_TRUE(has(xml, R"(<testcase name="5. Receiving market data" classname="mdp-e2e.stages" )"
                       R"(time="0.000">)"
                       "\n      <system-err>Feed lost at 2.0s (last message at 1.5s): websocket: "
                       "read limit exceeded\n</system-err>\n    </testcase>\n"))
      << xml;
  EXPECT_TRUE(has(xml, R"(<testcase name="6. Verifying Redis storage" classname="mdp-e2e.stages" )"
                       R"(time="0.000">)"
                       "\n      <system-err>Storage errors (shown as 0 ticks stored):\n"
                       "  EURUSD: NOPERM user &apos;ci&apos; has no permissions to run the "
                       "&apos;llen&apos; command\n"
                       "  GBP\\x1b&lt;: ERR &lt;x&gt; &amp; y\n</system-err>"))
      << xml;
  // Stage 4 has no evidence and stays a self-closing element, unlike the two stages above.
  EXPECT_TRUE(has(xml, R"(<testcase name="4. Connecting WebSocket" classname="mdp-e2e.stages" )"
                       R"(time="0.000"/>)"));
  EXPECT_FALSE(has(xml, "<failure"));
}

}  // namespace
}  // namespace mdp::report
