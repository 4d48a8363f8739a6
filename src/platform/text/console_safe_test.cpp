#include "platform/text/console_safe.h"

#include <gtest/gtest.h>

namespace mdp::text {
namespace {

TEST(ConsoleSafeTest, OrdinaryTextIsUnchanged) {
  for (std::string_view s :
       {"", "EURUSD", "BTC/USD-PERP", "a b\\c\"'{}", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
        "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xEF\xBF\xBD"}) {
    EXPECT_EQ(consoleSafe(s), s);
  }
}

TEST(ConsoleSafeTest, ControlsAndInvalidBytesBecomeEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"EUR\nUSD", R"(EUR\nUSD)"},
      {"\r\t", R"(\r\t)"},
      {std::string_view("a\0b", 3), R"(a\x00b)"},
      {"\x1b[2J\x07", R"(\x1b[2J\x07)"},
      {"\x7f", R"(\x7f)"},
      {"\xC2\x85\xC2\x9B"
       "x",
       R"(\xc2\x85\xc2\x9bx)"},                     // C1 controls NEL and CSI
      {"\xC2\xA0", "\xC2\xA0"},                     // first character after the C1 block
      {"\xFF\xC0\xAF", R"(\xff\xc0\xaf)"},          // never valid, overlong
      {"\xED\xA0\x80", R"(\xed\xa0\x80)"},          // encoded surrogate
      {"\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},  // above U+10FFFF
      {"ok\xE2\x82", R"(ok\xe2\x82)"},              // cut short at the end
      {"\xE2\x82"
       "A",
       R"(\xe2\x82A)"},
      // The marks that reorder or break a line, at the ends of each range.
      {"\xE2\x80\x8E\xE2\x80\x8F", R"(\u200e\u200f)"},
      {"USD\xE2\x80\xAE"
       "DSU",
       R"(USD\u202eDSU)"},
      {"\xE2\x80\xAA\xE2\x80\xA8\xE2\x80\xA9", R"(\u202a\u2028\u2029)"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", R"(\u2066x\u2069)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(consoleSafe(c.in), c.out) << c.out;
  }
}

TEST(ConsoleSafeTest, AForgedVerdictCannotStartALine) {
  const std::string shown = consoleSafe("X\n\xE2\x9C\x93 TEST PASSED\r");
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_EQ(shown.find('\r'), std::string::npos);
  EXPECT_EQ(shown, "X\\n\xE2\x9C\x93 TEST PASSED\\r");
}

TEST(ConsoleSafeTest, AppendsAfterExistingText) {
  std::string out = "   Invalid tick: {";
  appendConsoleSafe(out, "A\tB");
  EXPECT_EQ(out, "   Invalid tick: {A\\tB");
}

}  // namespace
}  // namespace mdp::text
