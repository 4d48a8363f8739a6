/*
 * Pins the ASCII text helpers with fixed inputs: case folding, comparison without case, trimming
 * and hex digit values. The tests share no state; trimming and hex digits run over tables, so a
 * new case there is a new row. Several inputs sit right beside the accepted ranges or hold
 * non-ASCII bytes, where a loose range check would show.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::text {
namespace {

using namespace std::string_literals;

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  // @, [, ` and { are the direct neighbours of A-Z and a-z, so a range one too wide would change
  // them.
  EXPECT_EQ(lowerAscii("Content-TYPE: A-Z @[`{ 09"), "content-type: a-z @[`{ 09");
  EXPECT_EQ(lowerAscii("\xc3\x84\xc3\xa4"), "\xc3\x84\xc3\xa4");  // Ä ä stay as they are
  EXPECT_EQ(upperAscii('g'), 'G');
  EXPECT_EQ(upperAscii('{'), '{');
  // A signed char result would compare as -60 here, not 196.
  EXPECT_EQ(lowerAscii(static_cast<unsigned char>(0xC4)), 0xC4);
  EXPECT_EQ(lowerAscii(static_cast<unsigned char>('Q')), 'q');
}

TEST(AsciiTest, ComparesWithoutCase) {
  EXPECT_TRUE(equalsIgnoreCase("Sec-WebSocket-Accept", "sec-websocket-accept"));
  EXPECT_TRUE(equalsIgnoreCase("", ""));
  EXPECT_FALSE(equalsIgnoreCase("gzip", "gzip "));
  EXPECT_FALSE(equalsIgnoreCase("[", "{"));  // 0x5B and 0x7B differ by 32 but are no letters
  EXPECT_FALSE(equalsIgnoreCase("\xc3\xa4", "\xc3\x84"));
  EXPECT_TRUE(startsWithIgnoreCase("REDIS://h", "redis://"));
  EXPECT_FALSE(startsWithIgnoreCase("redis:", "redis://"));
  EXPECT_TRUE(endsWithIgnoreCase("db.Example.LOCAL", ".local"));
  EXPECT_FALSE(endsWithIgnoreCase("local", ".local"));
}

TEST(AsciiTest, TrimsTheGivenBytesFromTheGivenEnds) {
  struct Case {
    std::string in;
    std::string both;   // trimBlanks
    std::string left;   // trimLeft
    std::string right;  // trimRight, blanks and line ends
  };
  // The s suffix keeps the embedded NUL, which a plain literal would lose on conversion to
  // std::string.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"a", "a", "a", "a"},
      {" \tgzip, br\t ", "gzip, br", "gzip, br\t ", " \tgzip, br"},
      {"v \r\n", "v \r\n", "v \r\n", "v"},
      {"\r\nv", "\r\nv", "\r\nv", "\r\nv"},
      {" a\0b "s, "a\0b"s, "a\0b "s, " a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimBlanks(c.in), c.both) << c.in;
    EXPECT_EQ(trimLeft(c.in), c.left) << c.in;
    EXPECT_EQ(trimRight(c.in, " \t\r\n"), c.right) << c.in;
  }
}

TEST(AsciiTest, ReadsHexDigitsInEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hexDigitValue(digits[i]), values[i]);
  // Includes the neighbours of each digit range; the s suffix also keeps the loop off the
  // literal's closing NUL.
  for (char c : "gG/:@`xX \xff"s) EXPECT_EQ(hexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace mdp::text
