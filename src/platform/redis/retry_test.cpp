#include "platform/redis/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mdp::redis {
namespace {

using std::chrono::milliseconds;

TEST(RetryTest, RetriesOnlyTheListedFailureClasses) {
  struct Case {
    Error error;
    bool timeoutRetryable;
    bool want;
  };
  const std::vector<Case> cases = {
      {Error("EOF", ErrorKind::kEof), false, true},
      {Error("dial tcp 127.0.0.1:1: connect: connection refused", ErrorKind::kNetwork), false,
       true},
      {Error("dial tcp: address x: missing port in address", ErrorKind::kNetwork), false, true},
      {Error("i/o timeout", ErrorKind::kTimeout), false, false},
      {Error("read tcp a->b: i/o timeout", ErrorKind::kTimeout), true, true},
      {Error("LOADING Redis is loading the dataset in memory", ErrorKind::kServerReply), false,
       true},
      {Error("READONLY You can't write against a read only replica.", ErrorKind::kServerReply),
       false, true},
      {Error("MASTERDOWN Link with MASTER is down", ErrorKind::kServerReply), false, true},
      {Error("CLUSTERDOWN The cluster is down", ErrorKind::kServerReply), false, true},
      {Error("TRYAGAIN Multiple keys request during rehashing", ErrorKind::kServerReply), false,
       true},
      {Error("ERR max number of clients reached", ErrorKind::kServerReply), false, true},
      {Error("LOADING", ErrorKind::kServerReply), false, false},
      {Error("NOAUTH Authentication required.", ErrorKind::kServerReply), false, false},
      {Error("WRONGTYPE Operation against a key holding the wrong kind of value",
             ErrorKind::kServerReply),
       false, false},
      {Error("redis: invalid reply type byte: ?", ErrorKind::kProtocol), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldRetry(c.error, c.timeoutRetryable), c.want) << c.error.text();
  }
}

TEST(RetryTest, BackoffIsEightMillisecondsPlusADrawBelowTheDoubledSpan) {
  for (int retry = 1; retry <= 3; ++retry) {
    uint64_t seenBound = 0;
    auto lowest = retryBackoff(retry, [&](uint64_t bound) {
      seenBound = bound;
      return uint64_t{0};
    });
    EXPECT_EQ(lowest, milliseconds(8));
    EXPECT_EQ(Duration(static_cast<int64_t>(seenBound)), milliseconds(8 << retry)) << retry;
    auto highest = retryBackoff(retry, [](uint64_t bound) { return bound - 1; });
    EXPECT_EQ(highest, milliseconds(8 + (8 << retry)) - Duration(1)) << retry;
  }
  // Later retries would exceed the cap: the pause is then the cap.
  EXPECT_EQ(retryBackoff(7, [](uint64_t bound) { return bound - 1; }), milliseconds(512));
}

TEST(RetryTest, KeepsTheConnectionOnlyAfterAServerErrorReply) {
  EXPECT_TRUE(keepsConnection(Error("WRONGTYPE x", ErrorKind::kServerReply)));
  EXPECT_TRUE(keepsConnection(Error("LOADING x", ErrorKind::kServerReply)));
  EXPECT_FALSE(keepsConnection(Error("READONLY x", ErrorKind::kServerReply)));
  EXPECT_FALSE(keepsConnection(Error("EOF", ErrorKind::kEof)));
  EXPECT_FALSE(keepsConnection(Error("read tcp a->b: i/o timeout", ErrorKind::kTimeout)));
  EXPECT_FALSE(keepsConnection(Error("bad", ErrorKind::kProtocol)));
}

}  // namespace
}  // namespace mdp::redis
