#include "storage_check/redis_address.h"

#include <gtest/gtest.h>

namespace mdp::storage {
namespace {

TEST(RedisAddressTest, TheAddressIsShownAndCheckedWithoutItsPassword) {
  EXPECT_EQ(shownRedisAddress("redis://ci:pw@h:1/2"), "redis://ci:***@h:1/2");
  EXPECT_EQ(shownRedisAddress("h:6379"), "h:6379");
  EXPECT_TRUE(checkRedisAddress("h:6379").ok());
  Status bad = checkRedisAddress("redis://ci:pw@h/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid database \"x\"");
}

}  // namespace
}  // namespace mdp::storage
