/*
 * Checks the address reader against the system's inet_pton, then against fixed bytes and flags.
 * The comparison puts both results into the same 16-byte form, so one equality covers acceptance
 * and value alike. Texts with a NUL inside stand apart, because the system call sees only a C
 * string.
 */
#include "platform/net/ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mdp::net {
namespace {

using namespace std::string_literals;

// What the system makes of the text, in the same 16-byte form.
std::optional<IpAddress> systemParse(const std::string& text) {
  IpAddress ip;
  // inet_pton writes network byte order, so the four bytes are copied as they are, behind the same
  // ff ff prefix that parseIpLiteral sets.
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes.data(), &a6, 16);
    return ip;
  }
  return std::nullopt;
}

TEST(IpTest, AcceptsWhatTheSystemAccepts) {
  // The headings in this table are not checked themselves: the expected result of a row is
  // whatever systemParse returns for it.
  const char* cases[] = {
      // accepted
      "0.0.0.0",
      "1.2.3.4",
      "127.0.0.1",
      "255.255.255.255",
      "10.0.0.1",
      "::",
      "::1",
      "1::",
      "2001:db8::1",
      "2001:DB8::FF00:42:8329",
      "2001:0db8:0000:0000:0000:ff00:0042:8329",
      "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7::",
      "::2:3:4:5:6:7:8",
      "::ffff:1.2.3.4",
      "::1.2.3.4",
      "1:2:3:4:5:6:1.2.3.4",
      "1::1.2.3.4",
      "fe80::1",
      // refused
      "",
      "1",
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "01.1.1.1",
      "1.2.3.04",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.",
      ".1.2.3",
      "1..2.3",
      "0x1.2.3.4",
      "1::2::3",
      ":1",
      "1:",
      ":::",
      "1:::2",
      "1:2:3:4:5:6:7:8:9",
      "12345::",
      "::1.2.3",
      "::1.2.3.4.5",
      "::256.1.1.1",
      "::01.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4",
      "1.2.3.4::",
      "fe80::1%eth0",
      "1:2:3:4:5:6:7::8",
      "g::1",
      "[::1]",
      "localhost",
      "::ffff:1.2.3.4:5",
  };
  for (const std::string text : cases) {
    EXPECT_EQ(parseIpLiteral(text), systemParse(text)) << text;
    EXPECT_EQ(isIpLiteral(text), systemParse(text).has_value()) << text;
  }
  // The whole text counts, bytes after a NUL included.
  EXPECT_FALSE(isIpLiteral("1.2.3.4\0"s));
  // c_str() would end at the NUL and inet_pton would accept "::1", so systemParse cannot judge
  // this text.
  EXPECT_FALSE(isIpLiteral("::1\0x"s));
}

TEST(IpTest, ReadsTheBytesInNetworkOrder) {
  const IpAddress v6 = parseIpLiteral("2001:db8::ff00:42:8329").value();
  // Five groups are written, ten bytes, so "::" stands for the six zero bytes 4 to 9.
  const std::array<uint8_t, 16> want6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0,    0,    0,
                                         0,    0,    0xff, 0,    0, 0x42, 0x83, 0x29};
  EXPECT_EQ(v6.bytes, want6);
  EXPECT_EQ(parseIpLiteral("1.2.3.4"), parseIpLiteral("::ffff:1.2.3.4"));
  EXPECT_EQ(parseIpLiteral("::").value().bytes, (std::array<uint8_t, 16>{}));
}

TEST(IpTest, TellsIpv4AndLoopback) {
  struct Case {
    const char* text;
    bool v4;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},  {"127.255.0.9", true, true},
      {"128.0.0.1", true, false}, {"::ffff:127.0.0.1", true, true},
      {"::1", false, true},       {"::2", false, false},
      {"::", false, false},       {"::127.0.0.1", false, false},
      {"fe80::1", false, false},
  };
  for (const Case& c : cases) {
    // value() throws on a refused text, so a row that does not parse fails the test.
    const IpAddress ip = parseIpLiteral(c.text).value();
    EXPECT_EQ(ip.isV4(), c.v4) << c.text;
    EXPECT_EQ(ip.isLoopback(), c.loopback) << c.text;
  }
}

}  // namespace
}  // namespace mdp::net
