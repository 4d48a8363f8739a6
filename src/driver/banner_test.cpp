#include "driver/banner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/console_report.h"

namespace mdp::driver {
namespace {

using report::kRule;
using ::testing::ElementsAre;

TEST(BannerTest, ShowsEndpointsAndPeriodButNeverTheTokenOrARedisPassword) {
  struct Case {
    std::string redis, shown;
  };
  for (const Case& c :
       {Case{"r:1", "Redis: r:1"}, Case{"rediss://ci:pw@r:1/2", "Redis: rediss://ci:***@r:1/2"}}) {
    console::CapturingConsole console;
    Options o;
    o.backendURL = "http://b";
    o.redisAddr = c.redis;
    o.wsURL = "ws://w";
    o.token = "secret-token";
    o.duration = std::chrono::seconds(-5);
    printBanner(console, o);
    EXPECT_THAT(console.outLines, ElementsAre(std::string(kRule), "Market Data Pipeline E2E Test",
                                              std::string(kRule), "Backend: http://b", c.shown,
                                              "WebSocket: ws://w", "Duration: -5s", ""));
  }
}

}  // namespace
}  // namespace mdp::driver
