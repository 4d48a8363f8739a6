/*
 * Checks the closing report, the throughput formula and the banner by comparing captured console
 * lines with exact text. The report tests share a fixture: a test fills the counters, stored list
 * lengths and pipeline statistics, then passes them through callbacks to printClosingReport.
 * Blocks are found by line index, so a line added to or dropped from the layout shifts the later
 * expectations. Symbol lines are matched in any order, the rest in order.
 */
#include "driver/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace mdp::driver {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct ClosingReportTest : ::testing::Test {
  console::CapturingConsole console;
  stream::TestStats stats;
  std::map<std::string, int64_t> stored;
  std::vector<std::string> queried;
  std::optional<backend::PipelineStats> pipeline;

  // The callbacks capture the fixture and read its members when called, so values set after this
  // call still count, and the result must not outlive the test.
  ReportSources sources() {
    ReportSources s;
    s.storedTickCount = [this](std::string_view symbol) {
      // Recorded before the lookup, so symbols with nothing stored are noted too; those get 0.
      queried.emplace_back(symbol);
      auto it = stored.find(std::string(symbol));
      return it == stored.end() ? int64_t{0} : it->second;
    };
    s.pipelineStats = [this] { return pipeline; };
    return s;
  }

  // Copies the half-open range from..to of the output. Nothing checks the bounds, so both must lie
  // within outLines.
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
  // The second values are 3'000'000'000 ns apart, which gives 3s and 300 / 3 = 100 ticks/sec
  // below.
  stats.StartTime = {0, 1'000'000'000};
  stats.EndTime = {0, 4'000'000'000};
  stored = {{"EURUSD", 1234}};
  backend::PipelineStats p;
  p.Data.TicksProcessed = 5000;
  // The nearest double to 2.675 lies slightly below it, so two decimals give 2.67, not 2.68.
  p.Data.AvgLatencyMs = 2.675;
  p.Data.TicksDropped = 3;
  p.Data.OHLCBarsGenerated = 42;
  pipeline = p;

  printClosingReport(console, stats, sources());
  const auto& out = console.outLines;
  // ASSERT rather than EXPECT: with fewer lines the slices below would run past the end.
  ASSERT_EQ(out.size(), 29u);
  EXPECT_THAT(lines(0, 2), ElementsAre("", "6. Verifying Redis storage..."));
  EXPECT_THAT(lines(2, 4),
              UnorderedElementsAre("   EURUSD: 1234 ticks stored", "   GBPUSD: 0 ticks stored"));
  EXPECT_THAT(lines(4, 16), ElementsAre("", std::string(kRule), "Test Results", std::string(kRule),
                                        "Duration: 3s", "Total ticks received: 300",
                                        "Valid ticks: 299", "Invalid ticks: 1", "Unique symbols: 2",
                                        "Avg throughput: 100 ticks/sec", "", "Symbols received:"));
  EXPECT_THAT(lines(16, 18), UnorderedElementsAre("  EURUSD: 200", "  GBPUSD: 100"));
  EXPECT_THAT(lines(18, 29),
              ElementsAre("", std::string(kRule), "Pipeline Statistics", std::string(kRule),
                          "Total ticks processed by pipeline: 5000", "Pipeline latency: 2.67 ms",
                          "Dropped ticks: 3", "OHLC bars generated: 42", "", std::string(kRule),
                          "\u2713 TEST PASSED"));
  // One query per symbol, including GBPUSD, which has no stored entry.
  EXPECT_THAT(queried, UnorderedElementsAre("EURUSD", "GBPUSD"));
}

// With no symbols both per-symbol lists vanish, so the later lines move up by two and then by four
// against the full report. The rate is 0 / 0, which prints as NaN instead of stopping the report.
TEST_F(ClosingReportTest, NoTicksAndZeroElapsedTimePrintNaN) {
  stats.StartTime = stats.EndTime = {5, 5};
  pipeline = backend::PipelineStats{};
  printClosingReport(console, stats, sources());
  const auto& out = console.outLines;
  EXPECT_EQ(out[2], "");  // no symbol line under the stage 6 heading
  EXPECT_EQ(out[6], "Duration: 0s");
  EXPECT_EQ(out[10], "Unique symbols: 0");
  EXPECT_EQ(out[11], "Avg throughput: NaN ticks/sec");
  EXPECT_EQ(out[13], "Symbols received:");
  EXPECT_EQ(out[14], "");
  EXPECT_EQ(out[19], "Pipeline latency: 0.00 ms");
  EXPECT_THAT(lines(out.size() - 2, out.size()),
              ElementsAre("\u2717 TEST FAILED", "  Reason: Insufficient data received"));
  EXPECT_TRUE(queried.empty());
}

// The pipeline member stays unset, as after a failed probe: one line replaces the four counters,
// while the heading, the rules and the verdict still print. Index 14 is the blank line after the
// empty symbol list.
TEST_F(ClosingReportTest, FailedSecondProbeSaysSoInsteadOfCounters) {
  stats.StartTime = {0, 0};
  stats.EndTime = {0, 1'000'000'000};
  printClosingReport(console, stats, sources());
  const auto& out = console.outLines;
  EXPECT_THAT(lines(14, out.size()),
              ElementsAre("", std::string(kRule), "Pipeline Statistics", std::string(kRule),
                          "Pipeline statistics unavailable (backend health check failed)", "",
                          std::string(kRule), "\u2717 TEST FAILED",
                          "  Reason: Insufficient data received"));
}

// A symbol comes from the feed and could carry a line break that forges a passing verdict. The
// lookup must use its exact bytes, while the printed form shows the break as a backslash and an n.
// An empty symbol is queried and printed like the others.
TEST_F(ClosingReportTest, SymbolsPrintSafelyButQueryRawBytes) {
  stats.TicksReceived = 2;
  stats.TicksInvalid = 2;
  stats.Symbols = {{"", 1}, {"EUR\n\u2713 TEST PASSED", 1}};
  stats.EndTime = {0, 1'000'000'000};
  printClosingReport(console, stats, sources());
  EXPECT_THAT(queried, UnorderedElementsAre("", "EUR\n\u2713 TEST PASSED"));
  EXPECT_THAT(lines(2, 4), UnorderedElementsAre("   : 0 ticks stored",
                                                "   EUR\\n\u2713 TEST PASSED: 0 ticks stored"));
  for (const auto& line : console.outLines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

// Fractions of a second count: 300 / 1.5 is 200, where whole seconds would give 300. Zero time
// follows floating-point division, NaN for 0 / 0 and infinity for 5 / 0.
TEST(AverageThroughputTest, DividesBySecondsWithoutGuard) {
  EXPECT_DOUBLE_EQ(averageThroughput(300, milliseconds(1500)), 200.0);
  EXPECT_TRUE(std::isnan(averageThroughput(0, Duration(0))));
  EXPECT_TRUE(std::isinf(averageThroughput(5, Duration(0))));
}

TEST(BannerTest, ShowsEndpointsAndPeriodButNeverTheTokenOrARedisPassword) {
  struct Case {
    std::string backend, redis, ws;
    std::string shownBackend, shownRedis, shownWs;
  };
  // The second backend password contains '/' and '#', which would normally end the host part of a
  // URL; it must still be masked up to the '@'. User names stay visible.
  for (const Case& c : {
           Case{"http://b", "r:1", "ws://w", "Backend: http://b", "Redis: r:1",
                "WebSocket: ws://w"},
           Case{"http://u:p/s#@b", "rediss://ci:pw@r:1/2", "ws://a:pw@w", "Backend: http://u:***@b",
                "Redis: rediss://ci:***@r:1/2", "WebSocket: ws://a:***@w"},
       }) {
    console::CapturingConsole console;
    Options o;
    o.backendURL = c.backend;
    o.redisAddr = c.redis;
    o.wsURL = c.ws;
    o.token = "secret-token";
    o.duration = std::chrono::seconds(-5);
    printBanner(console, o);
    // The full list is matched, so a line showing the token would fail the test. A negative period
    // is printed as given.
    EXPECT_THAT(console.outLines,
                ElementsAre(std::string(kRule), "Market Data Pipeline E2E Test", std::string(kRule),
                            c.shownBackend, c.shownRedis, c.shownWs, "Duration: -5s", ""));
  }
}

TEST(ReportTest, BannerShowsTheLayoutOnlyWhenItDiffersAndNeverAHeaderValue) {
  // Returns a copy of the lines, since the console ends with the call.
  auto bannerOf = [](const Options& o) {
    console::CapturingConsole console;
    printBanner(console, o);
    return console.outLines;
  };
  Options o;
  o.duration = std::chrono::seconds(2);
  EXPECT_EQ(bannerOf(o).size(), 8u);  // the default layout adds no line
  o.statsPath = "/v2/stats";
  o.loginPath = "/v2/login";
  o.wsPath = "/v2/feed";
  o.redisKeyPattern = "ticks:{symbol}";
  // The layout line follows the duration, at index 7, where the default banner has its closing
  // blank line. Token and login field keep their defaults here and are not mentioned.
  EXPECT_EQ(bannerOf(o)[7],
            "Layout: stats /v2/stats, login /v2/login, feed /v2/feed, key ticks:{symbol}");
  // Starts again from the defaults, so the paths and key shown next are the default ones: one
  // changed setting is enough to print the whole layout.
  o = Options{};
  o.tokenQuery = "";
  o.tokenHeader = "Authorization: Bearer {token} sig=abc123";
  o.loginTokenField = "access_token";
  const auto lines = bannerOf(o);
  EXPECT_EQ(lines[7],
            "Layout: stats /api/admin/pipeline-stats, login /api/login, feed /ws, key "
            "market_data:{symbol}, token in header Authorization, login token field access_token");
  // The header's value may hold credentials, so just its name may appear.
  for (const std::string& line : lines) EXPECT_EQ(line.find("abc123"), std::string::npos) << line;
}

}  // namespace
}  // namespace mdp::driver
