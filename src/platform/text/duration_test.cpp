/*
 * Checks duration parsing and printing separately against tables, then together by a round trip.
 * The tables lean on the ends of the signed 64-bit range and on the points where one unit gives
 * way to the next. Each loop streams the input or its text into the failure message, since the
 * rows have no names.
 */
#include "platform/text/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace mdp::text {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DurationParseTest, AcceptsGrammar) {
  // Terms may repeat, as in "1h1h", and either side of the point may be empty, though not both.
  // The long row spells kMax in three units: 2562047 * 3600 + 47 * 60 + 16 = 9223372036 seconds,
  // plus 854775807 ns.
  const struct {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"30s", 30'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"2m3.5s", 123'500'000'000},
      {"1.s", 1'000'000'000},
      {".5s", 500'000'000},
      {"10ns", 10},
      {"7us", 7'000},
      {"7\xC2\xB5s", 7'000},
      {"7\xCE\xBCs", 7'000},
      {"3ms", 3'000'000},
      {"0s", 0},
      {"1.0000000005s", 1'000'000'000},  // rest below a nanosecond dropped
      {"0.9999999999s", 999'999'999},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"1h1h", 7'200'000'000'000},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.in);
    // Must be an ASSERT: going on would dereference an empty optional.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->count(), c.want) << c.in;
  }
}

TEST(DurationParseTest, RejectsEverythingElse) {
  // Several of these fail on the unit: "1e3s" reads "e", "0x10s" reads "x", "1sec" reads "sec",
  // and "1..5s" finds none before the second point. "9223372036854775808ns" has a magnitude that
  // would be valid with a minus sign, so only the final positive limit refuses it.
  for (const char* in : {"",
                         "30",
                         "-",
                         "+",
                         ".",
                         "s",
                         "1",
                         "1.",
                         "1 s",
                         " 1s",
                         "1s ",
                         "1S",
                         "1sec",
                         "1d",
                         "1.5",
                         "--1s",
                         "1s-1s",
                         "00",
                         "9223372036854775808ns",
                         "2562047h47m16.854775808s",
                         "-9223372036854775809ns",
                         "99999999999999999999h",
                         "1e3s",
                         "0x10s",
                         "1..5s",
                         "\xC2\xB5s"}) {
    EXPECT_FALSE(parseDuration(in).has_value()) << in;
  }
}

TEST(DurationFormatTest, PrintsEachRange) {
  // 999'999 is the last count shown in microseconds. 30'001'234'500 shows that zeros inside the
  // fraction stay while the two at its end go.
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {500, "500ns"},
      {1'500, "1.5\xC2\xB5s"},
      {1'000, "1\xC2\xB5s"},
      {999'999, "999.999\xC2\xB5s"},
      {250'000'000, "250ms"},
      {1'234'567, "1.234567ms"},
      {500'000'000, "500ms"},
      {1'500'000'000, "1.5s"},
      {30'000'000'000, "30s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {7'384'500'000'000, "2h3m4.5s"},
      {30'001'234'500, "30.0012345s"},
      {-5'000'000'000, "-5s"},
      {-1, "-1ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.in)), c.want) << c.in;
}

TEST(DurationFormatTest, RoundTripsThroughParse) {
  // 86'400'000'000'001 is a day and one nanosecond, printed as 24h0m0.000000001s: hours do not
  // roll over into days. kMin exercises the unsigned negation in both directions.
  for (int64_t v : {int64_t{1}, int64_t{999}, int64_t{1'001}, int64_t{123'456'789},
                    int64_t{86'400'000'000'001}, kMax, kMin, int64_t{-42'000'000'000}}) {
    const std::string text = formatDuration(nanoseconds(v));
    auto back = parseDuration(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->count(), v) << text;
  }
}

}  // namespace
}  // namespace mdp::text
