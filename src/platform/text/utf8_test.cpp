#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mdp::text {
namespace {

using namespace std::string_literals;

TEST(Utf8Test, DecodesEachSequenceLengthToItsCodePoint) {
  struct Case {
    std::string bytes;
    char32_t cp;
  };
  const Case cases[] = {
      {"A", U'A'},
      {"\x7f", 0x7F},
      {"\xc2\x80", 0x80},
      {"\xc3\xa9", 0xE9},
      {"\xdf\xbf", 0x7FF},
      {"\xe0\xa0\x80", 0x800},
      {"\xe2\x9c\x93", 0x2713},
      {"\xed\x9f\xbf", 0xD7FF},
      {"\xee\x80\x80", 0xE000},
      {"\xef\xbf\xbd", 0xFFFD},
      {"\xf0\x90\x80\x80", 0x10000},
      {"\xf0\x9f\x98\x80", 0x1F600},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8(c.bytes + "tail", 0, cp), c.bytes.size()) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    std::string back;
    appendUtf8(back, c.cp);
    EXPECT_EQ(back, c.bytes);
    EXPECT_TRUE(isValidUtf8(c.bytes));
  }
}

TEST(Utf8Test, RefusesWhatIsNotStrictUtf8) {
  const std::string bad[] = {
      "\x80",              // continuation byte first
      "\xff",              // never in UTF-8
      "\xc0\xaf",          // overlong two-byte form
      "\xc1\xbf",          // overlong two-byte form
      "\xe0\x9f\xbf",      // overlong three-byte form
      "\xf0\x8f\xbf\xbf",  // overlong four-byte form
      "\xed\xa0\x80",      // high surrogate
      "\xed\xbf\xbf",      // low surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xf5\x80\x80\x80",  // lead byte beyond U+10FFFF
      "\xc3\x28",          // continuation missing
      "\xe2\x9c",          // cut short
      "\xf0\x9f\x98",      // cut short
  };
  for (const std::string& b : bad) {
    char32_t cp = 0x1234;
    EXPECT_EQ(decodeUtf8(b, 0, cp), 0u) << b;
    EXPECT_EQ(cp, 0x1234u) << b;
    EXPECT_FALSE(isValidUtf8(b)) << b;
    EXPECT_FALSE(isValidUtf8("plain text " + b + " more")) << b;
  }
}

// The eight-byte ASCII steps must hand over to the byte-wise check wherever the first
// non-ASCII byte falls, and stop short of the end.
TEST(Utf8Test, ValidPrefixEndsAtTheFirstBadByteWhereverItFalls) {
  for (size_t at = 0; at <= 20; ++at) {
    const std::string ascii(at, 'x');
    EXPECT_EQ(validUtf8Prefix(ascii + "\xff" + "yyyyyyyyyy"), at) << at;
    EXPECT_EQ(validUtf8Prefix(ascii + "\xc3\xa9" + "\xc3"), at + 2) << at;
    EXPECT_EQ(validUtf8Prefix(ascii), at) << at;
    const std::string good = ascii + "\xe2\x9c\x93" + ascii + "\xf0\x9f\x98\x80";
    EXPECT_TRUE(isValidUtf8(good)) << at;
    for (size_t cut = 0; cut <= good.size(); ++cut) {
      const size_t prefix = validUtf8Prefix(std::string_view(good).substr(0, cut));
      EXPECT_LE(prefix, cut);
      EXPECT_GE(prefix + 3, cut) << "only a cut sequence is left out";
    }
  }
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_EQ(validUtf8Prefix("\0\0"s), 2u);
}

}  // namespace
}  // namespace mdp::text
