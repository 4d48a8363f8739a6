/*
 * Prints banners into a CapturingConsole and compares the captured lines. The first test fixes the
 * whole banner and the masking of passwords; the second covers when the layout line appears and
 * what it may show.
 */
#include "driver/banner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/console_report.h"

namespace mdp::driver {
namespace {

using report::kRule;
using ::testing::ElementsAre;

TEST(BannerTest, ShowsEndpointsAndPeriodButNeverTheTokenOrAPassword) {
  struct Case {
    std::string backend, redis, ws;
    std::string shownBackend, shownRedis, shownWs;
  };
  for (const Case& c : {
           // The second case puts "/" and "#" inside a password: all of "p/s#" up to the "@" must
           // be masked.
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
    // ElementsAre compares the full list in order, so an extra line showing the token would fail
    // the test.
    EXPECT_THAT(console.outLines,
                ElementsAre(std::string(kRule), "Market Data Pipeline E2E Test", std::string(kRule),
                            c.shownBackend, c.shownRedis, c.shownWs, "Duration: -5s", ""));
  }
}

TEST(BannerTest, ShowsTheLayoutOnlyWhenItDiffersAndNeverAHeaderValue) {
  auto bannerOf = [](const Options& o) {
    console::CapturingConsole console;
    printBanner(console, o);
    return console.outLines;
  };
  Options o;
  o.duration = std::chrono::seconds(2);
  // Three title lines, three endpoints, the duration and a closing blank make eight; a layout line
  // takes index 7 and pushes the blank to 8.
  EXPECT_EQ(bannerOf(o).size(), 8u);  // the default layout adds no line
  o.statsPath = "/v2/stats";
  o.loginPath = "/v2/login";
  o.wsPath = "/v2/feed";
  o.redisKeyPattern = "ticks:{symbol}";
  EXPECT_EQ(bannerOf(o)[7],
            "Layout: stats /v2/stats, login /v2/login, feed /v2/feed, key ticks:{symbol}");
  o = Options{};
  // With the query name empty, the line must name only the header as the token's place.
  o.tokenQuery = "";
  o.tokenHeader = "Authorization: Bearer {token} sig=abc123";
  o.loginTokenField = "access_token";
  const auto lines = bannerOf(o);
  EXPECT_EQ(lines[7],
            "Layout: stats /api/admin/pipeline-stats, login /api/login, feed /ws, key "
            "market_data:{symbol}, token in header Authorization, login token field access_token");
  for (const std::string& line : lines) EXPECT_EQ(line.find("abc123"), std::string::npos) << line;
}

}  // namespace
}  // namespace mdp::driver
