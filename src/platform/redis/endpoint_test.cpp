#include "platform/redis/endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mdp::redis {
namespace {

TEST(EndpointTest, ClassifiesAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:6379", "internal-ip"},
      {"10.1.2.3:6379", "internal-ip"},
      {"172.16.0.1:6379", "internal-ip"},
      {"172.31.255.255:6379", "internal-ip"},
      {"172.32.0.1:6379", "external-ip"},
      {"192.168.1.1:6379", "internal-ip"},
      {"169.254.10.10:6379", "internal-ip"},
      {"8.8.8.8:6379", "external-ip"},
      {"[::1]:6379", "internal-ip"},
      {"[fd00::5]:6379", "internal-ip"},
      {"[fe80::1]:6379", "internal-ip"},
      {"[2001:db8::1]:6379", "external-ip"},
      {"[::ffff:10.0.0.1]:6379", "internal-ip"},
      {"localhost:6379", "internal-fqdn"},
      {"LOCALHOST:6379", "internal-fqdn"},
      {"redis:6379", "internal-fqdn"},
      {"cache.Corp:6379", "internal-fqdn"},
      {"db.internal:1", "internal-fqdn"},
      {"a.b.local:1", "internal-fqdn"},
      {"x.lan:1", "internal-fqdn"},
      {"x.intranet:1", "internal-fqdn"},
      {"x.private:1", "internal-fqdn"},
      {"redis.example.com:6379", "external-fqdn"},
      {"example.localx:6379", "external-fqdn"},
      // No port: the whole address is the host.
      {"10.0.0.1", "internal-ip"},
      {"redis.example.com", "external-fqdn"},
      {"a:b:c", "internal-fqdn"},
      {"", "internal-fqdn"},
      {":6379", "internal-fqdn"},
      {"/var/run/redis.sock", "external-fqdn"},
      {"/tmp/redis", "internal-fqdn"},
      // Leading zeros make no IPv4 literal: a dotted host name.
      {"010.0.0.1:6379", "external-fqdn"},
  };
  for (const auto& [address, want] : cases) {
    EXPECT_EQ(endpointTypeName(endpointTypeFor(address)), want) << address;
  }
}

TEST(EndpointTest, ParsesIpLiterals) {
  auto v6 = parseIp("2001:db8::ff00:42:8329");
  ASSERT_TRUE(v6.has_value());
  const std::array<uint8_t, 16> want6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0,    0,    0,
                                         0,    0,    0xff, 0,    0, 0x42, 0x83, 0x29};
  EXPECT_EQ(*v6, want6);
  auto v4 = parseIp("1.2.3.4");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(*v4, *parseIp("::ffff:1.2.3.4"));
  EXPECT_EQ(*parseIp("::"), (std::array<uint8_t, 16>{}));
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "01.1.1.1", "1::2::3", ":1",
                          "1:", "1:2:3:4:5:6:7:8:9", "12345::", "::1.2.3", "fe80::1%eth0",
                          "1:2:3:4:5:6:7::8", "g::1", ""}) {
    EXPECT_FALSE(parseIp(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace mdp::redis
