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
    EXPECT_THAT(console.outLines,
                ElementsAre(std::string(kRule), "Market Data Pipeline E2E Test", std::string(kRule),
                            c.shownBackend, c.shownRedis, c.shownWs, "Duration: -5s", ""));
  }
}

}  // namespace
}  // namespace mdp::driver
