/*
 * Checks how a tick list's key is made from a symbol and a pattern, and what the probe, the length
 * query and the client factory give when no server answers. The key tests only compare strings.
 * The client tests need no network: one client's dial function is replaced by a refusal, and the
 * others are only asked for their address.
 */
#include "storage_check/redis_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/redis/client.h"

namespace mdp::storage {
namespace {

TEST(RedisProbeTest, KeyHoldsTheSymbolByteForByte) {
  EXPECT_EQ(tickListKey("EURUSD"), "market_data:EURUSD");
  EXPECT_EQ(tickListKey(""), "market_data:");
  EXPECT_EQ(tickListKey(" eur:usd \xff\xc3\xa9"), "market_data: eur:usd \xff\xc3\xa9");
  // The length is explicit because a plain literal would end at the NUL; 12 bytes of prefix and
  // these 3 make the 15 below.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(tickListKey(withNul), std::string("market_data:a\0b", 15));
}

TEST(RedisProbeTest, KeyPatternReplacesOnlyTheExactSymbolMark) {
  struct Case {
    std::string_view pattern;
    std::string_view symbol;
    std::string_view key;
  };
  for (const Case& c : {
           Case{"ticks:{symbol}", "EURUSD", "ticks:EURUSD"},
           Case{"{symbol}", "", ""},
           Case{"{{symbol}}:{SYMBOL}:{symbol", "AB", "{AB}:{SYMBOL}:{symbol"},
           Case{"{symbol}/{symbol}", "X", "X/X"},
           // The symbol's own text is never read again as a pattern.
           Case{"t:{symbol}", "{symbol}", "t:{symbol}"},
           Case{"md:{sym{symbol}bol}", "Z", "md:{symZbol}"},
       }) {
    EXPECT_EQ(tickListKey(c.symbol, c.pattern), c.key) << c.pattern;
  }
  EXPECT_TRUE(checkKeyPattern("ticks:{symbol}"));
  for (std::string_view bad : {"", "ticks:", "ticks:{SYMBOL}", "{ symbol}"}) {
    // Stops here on an accepted pattern, since the next line reads an error that only a refusal
    // has.
    ASSERT_FALSE(checkKeyPattern(bad)) << bad;
    EXPECT_EQ(checkKeyPattern(bad).error().text(), "must hold {symbol}");
  }
}

// A client whose every connection attempt is refused, without real pauses.
std::shared_ptr<redis::Client> unreachableClient(std::vector<std::string>& lines) {
  redis::ClientOptions o;
  // Holds a reference, so the caller's `lines` must outlive the client.
  o.diagnostics = [&lines](std::string_view l) { lines.emplace_back(l); };
  o.dial = [](net::Deadline) -> Result<std::unique_ptr<net::Conn>> {
    return Error("dial tcp 127.0.0.1:1: connect: connection refused", ErrorKind::kNetwork);
  };
  o.sleep = [](Duration) {};
  o.processors = 64;
  return std::make_shared<redis::Client>("127.0.0.1:1", std::move(o));
}

TEST(RedisProbeTest, ProbeFailureCarriesTheClientTextAndLengthShowsZero) {
  std::vector<std::string> lines;
  auto client = unreachableClient(lines);
  Status probe = probeRedis(*client);
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().text(), "dial tcp 127.0.0.1:1: connect: connection refused");
  // Counted before the length query, whose own failed dials could add lines.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(tickListLength(*client, "EURUSD"), 0);
}

TEST(RedisProbeTest, MadeClientOpensNothingAndDialsTheUrlsHostAndPort) {
  auto client = makeRedisClient(RedisSettings{"", {}, {}, nullptr}, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->address(), "localhost:6379");
  // The URL names no port, so 6379 is filled in; user, password and database stay out of the
  // address.
  EXPECT_EQ(
      makeRedisClient(RedisSettings{"rediss://u:pw@cache.internal/2", {}, {}, nullptr}, nullptr)
          ->address(),
      "cache.internal:6379");
}

}  // namespace
}  // namespace mdp::storage
