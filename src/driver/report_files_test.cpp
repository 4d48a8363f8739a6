#include "driver/report_files.h"

#include <gtest/gtest.h>

namespace mdp::driver {
namespace {

TEST(MaskSecretsTest, MasksUrlPasswordsAndEverySecret) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://ci:hunter2@h:80/x", "http://ci:xxxxx@h:80/x"},
      {"redis://user@h:6379", "redis://user@h:6379"},  // no password
      {"rediss://:pw@h", "rediss://:xxxxx@h"},
      {"Get \"https://a:b@h/p?q=a@b\": refused", "Get \"https://a:xxxxx@h/p?q=a@b\": refused"},
      {"ws://h/ws?token=tok-1 and tok-1 again", "ws://h/ws?token=xxxxx and xxxxx again"},
      {"login with s3cret failed", "login with xxxxx failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.in, {"tok-1", "", "s3cret"}), c.want) << c.in;
}

TEST(LimitReasonsTest, EachLimitAddsItsReasonOnlyWhenExceeded) {
  FeedSummary s;
  s.latencyCount = 10;
  s.p99Ns = 250'000'000;
  s.longestSilenceNs = 3'000'000'000;
  using std::chrono::milliseconds;
  EXPECT_TRUE(limitReasons(s, {}).empty());
  EXPECT_TRUE(limitReasons(s, {milliseconds(250), milliseconds(3000)}).empty());  // not above
  EXPECT_EQ(limitReasons(s, {milliseconds(249), milliseconds(2999)}),
            (std::vector<std::string>{"Tick latency p99 above 249ms",
                                      "Symbol silent for longer than 2.999s"}));
  s.latencyCount = 0;  // no time-stamped tick: nothing to judge
  EXPECT_TRUE(limitReasons(s, {milliseconds(1), {}}).empty());
}

}  // namespace
}  // namespace mdp::driver
