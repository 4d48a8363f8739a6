/*
 * Pins the exact text of numbers, quoted strings and times through tables and a few fixed
 * instants. The number rows sit where the output changes shape: ties, signed zeros and the switch
 * to scientific notation. The two time tests set the TZ variable, which belongs to the whole
 * process, so each sets the zone it needs before its checks.
 */
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mdp::text {
namespace {

TEST(FormatFixedTest, RoundsExactBinaryValueTiesToEven) {
  // 0.5, 2.5 and 0.125 are exact in binary, so they are true ties and go to the even digit. 2.675
  // is stored slightly below its decimal value and therefore gives 2.67.
  const struct {
    double value;
    int decimals;
    const char* want;
  } cases[] = {
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {0.125, 2, "0.12"},
      {2.675, 2, "2.67"},
      {-0.3, 0, "-0"},
      {-0.0, 2, "-0.00"},
      {1234.5678, 2, "1234.57"},
      {0, 2, "0.00"},
      {199.5, 0, "200"},
      {1e20, 0, "100000000000000000000"},
      {std::nan(""), 2, "NaN"},
      {std::numeric_limits<double>::infinity(), 2, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 0, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFixed(c.value, c.decimals), c.want) << c.value << " %." << c.decimals << "f";
  }
}

TEST(FormatShortestTest, PlainOrScientificByExponent) {
  // 0.0001 and 1e-05 lie on either side of the lower switch, 999999 and 1.234567e6 on either side
  // of the upper one. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive
  // doubles.
  const struct {
    double value;
    const char* want;
  } cases[] = {
      {1e-05, "1e-05"},
      {2.5e6, "2.5e+06"},
      {1.234567e6, "1.234567e+06"},
      {1e21, "1e+21"},
      {1.0855, "1.0855"},
      {100, "100"},
      {0.0001, "0.0001"},
      {123456.5, "123456.5"},
      {50.00000000000004, "50.00000000000004"},
      {0, "0"},
      {-0.0, "-0"},
      {-1.5, "-1.5"},
      {1.1, "1.1"},
      {999999, "999999"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e100, "1e+100"},
      {0.00012, "0.00012"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatShortest(c.value), c.want);
}

TEST(QuoteTest, EscapesLikeGoQuoting) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"30", "\"30\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\xC2\xB5s \xE2\x9C\x93", "\"\xC2\xB5s \xE2\x9C\x93\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xC0\xAF", "\"\\xc0\\xaf\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

TEST(FormatLocalDateTimeTest, UsesLocalTimeZone) {
  setenv("TZ", "UTC", 1);
  // localtime_r need not reread TZ by itself, so tzset has to follow each change.
  tzset();
  EXPECT_EQ(formatLocalDateTime(0), "1970/01/01 00:00:00");
  // The 999'999'999 ns are cut off, not rounded up to second 21.
  EXPECT_EQ(formatLocalDateTime(1'700'000'000'999'999'999), "2023/11/14 22:13:20");
  EXPECT_EQ(formatLocalDateTime(-1), "1969/12/31 23:59:59");
}

TEST(FormatUtcTimestampTest, IsUtcWithMillisecondsWhateverTheZone) {
  // Tokyo is nine hours ahead of UTC, so a conversion to local time would show 09:00 for instant
  // 0.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(formatUtcTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatUtcTimestamp(1'700'000'000'999'999'999), "2023-11-14T22:13:20.999Z");
  EXPECT_EQ(formatUtcTimestamp(-1), "1969-12-31T23:59:59.999Z");
  // Leaves UTC behind, so that the Tokyo zone does not reach later tests in the same process.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
}  // namespace mdp::text
