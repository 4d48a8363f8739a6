/*
 * Checks that a password is masked or left out in what users see, and that a scheme mismatch is
 * recognised from the failure that each kind of server causes.
 */
#include "storage_check/redis_address.h"

#include <gtest/gtest.h>

namespace mdp::storage {
namespace {

// The second URL has a password and a bad database, so the exact text proves that the reason
// quotes the database part and nothing before it.
TEST(RedisAddressTest, TheAddressIsShownAndCheckedWithoutItsPassword) {
  EXPECT_EQ(shownRedisAddress("redis://ci:pw@h:1/2"), "redis://ci:***@h:1/2");
  EXPECT_EQ(shownRedisAddress("h:6379"), "h:6379");
  EXPECT_TRUE(checkRedisAddress("h:6379").ok());
  Status bad = checkRedisAddress("redis://ci:pw@h/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid database \"x\"");
}

TEST(RedisAddressTest, ASchemeMismatchIsToldByWhatTheServerDid) {
  const Error reset("read: connection reset by peer", ErrorKind::kNetwork);
  const Error tlsAlert(std::string("redis: invalid reply type byte: \x15"), ErrorKind::kProtocol);
  const Error otherByte("redis: invalid reply type byte: H", ErrorKind::kProtocol);
  const Error timeout("i/o timeout", ErrorKind::kTimeout);
  const Error closed("EOF", ErrorKind::kEof);
  const Error wrongVersion("tls: wrong version number", ErrorKind::kProtocol);
  const Error wrongPass("WRONGPASS invalid username-password pair", ErrorKind::kServerReply);
  const Error refused("dial tcp 127.0.0.1:1: connect: connection refused", ErrorKind::kNetwork);
  // The rows refer to the errors above, which must outlive the table.
  const struct {
    std::string_view address;
    const Error& error;
    bool mismatch;
  } cases[] = {
      {"127.0.0.1:6380", reset, true},       {"redis://h:6380", tlsAlert, true},
      {"redis://h:6380", otherByte, false},  {"redis://h:6380", timeout, false},
      {"127.0.0.1:6380", refused, false},    {"rediss://h:6379", timeout, true},
      {"rediss://h:6379", closed, true},     {"rediss://h:6379", wrongVersion, true},
      {"rediss://h:6379", wrongPass, false}, {"rediss://h:6379", refused, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeSchemeMismatch(c.address, c.error), c.mismatch)
        << c.address << " " << c.error.text();
  }
}

}  // namespace
}  // namespace mdp::storage
