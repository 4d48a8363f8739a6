/*
 * Checks the address classification from end to end, as a table of addresses and the type names
 * expected for them. Each row goes through both endpointTypeFor() and endpointTypeName(), so a
 * wrong range, suffix or name text shows up as a mismatch.
 */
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
    // The address is printed on failure, since one loop runs the whole table.
    EXPECT_EQ(endpointTypeName(endpointTypeFor(address)), want) << address;
  }
}

}  // namespace
}  // namespace mdp::redis
