/*
 * Checks the verdict through its printed lines, with counts placed on and next to the thresholds.
 */
#include "driver/verdict.h"

#include <gtest/gtest.h>

namespace mdp::driver {
namespace {

constexpr const char* kPass = "\u2713 TEST PASSED";
constexpr const char* kFail = "\u2717 TEST FAILED";
constexpr const char* kShort = "  Reason: Insufficient data received";
constexpr const char* kInvalid = "  Reason: Too many invalid ticks";

TEST(VerdictTest, BoundariesAndReasons) {
  // The first row is the smallest passing run. In the second the shortage alone fails the run,
  // though every tick is valid. Where both reasons apply, the shortage comes first, and comparing
  // whole vectors fixes that order.
  const struct {
    int64_t received, valid, invalid;
    std::vector<std::string> want;
  } cases[] = {
      {101, 96, 5, {kPass}},
      {100, 100, 0, {kFail, kShort}},
      {100, 94, 6, {kFail, kShort, kInvalid}},
      {101, 95, 6, {kFail, kInvalid}},
      {99, 99, 0, {kFail, kShort}},
      {50, 40, 10, {kFail, kShort, kInvalid}},
      {1000, 996, 4, {kPass}},
      {1000, 96, 904, {kFail, kInvalid}},
      {0, 0, 0, {kFail, kShort}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdictLines(decideVerdict(c.received, c.valid, c.invalid)), c.want)
        << c.received << "/" << c.valid << "/" << c.invalid;
  }
}

}  // namespace
}  // namespace mdp::driver
