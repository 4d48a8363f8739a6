// Inputs that the RESP reader once handled differently depending on how the bytes were cut
// into reads. Each is checked at every split point against the reply read whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/redis/resp_reader.h"

namespace mdp::redis {
namespace {

// The first reply, or the error text, after feeding `wire` in two parts cut at `split`.
std::string firstOutcome(std::string_view wire, size_t split, RespLimits limits) {
  RespReader reader(limits);
  reader.feed(wire.substr(0, split));
  auto r = reader.next();
  if (r.ok() && !r->has_value()) {
    reader.feed(wire.substr(split));
    r = reader.next();
  }
  if (!r.ok())
    return "error: " + r.error().text();
  if (!r->has_value())
    return "need more";
  return "reply: " + (*r)->Text;
}

// A line of exactly the longest allowed length is accepted even when its CR arrives in one
// read and its LF in the next (it was rejected as too long in that case only).
TEST(RespReaderRegressionTest, LineOfTheLongestLengthWhatEverTheSplit) {
  const RespLimits limits{.maxLineLength = 24};
  const std::string line = "+" + std::string(23, 'a');
  ASSERT_EQ(line.size(), 24u);
  const std::string wire = line + "\r\n";
  for (size_t split = 0; split <= wire.size(); ++split) {
    EXPECT_EQ(firstOutcome(wire, split, limits), "reply: " + std::string(23, 'a')) << split;
  }
  // One byte longer is too long at every split.
  const std::string longer = "+" + std::string(24, 'a') + "\r\n";
  for (size_t split = 0; split <= longer.size(); ++split) {
    EXPECT_EQ(firstOutcome(longer, split, limits), "error: redis: protocol error: line too long")
        << split;
  }
}

// The fuzzer's input: a 24-byte line of an unknown type, with the 24-byte limit.
TEST(RespReaderRegressionTest, UnknownTypeInALineOfTheLongestLength) {
  const RespLimits limits{.maxLineLength = 24};
  const std::string wire(
      ".14\0+OK\r\r\x02\0\0\0\0\0\0\0:4\r\0\0\0"
      "1\r\n_\r\n",
      29);
  for (size_t split = 0; split <= wire.size(); ++split) {
    EXPECT_EQ(firstOutcome(wire, split, limits), "error: redis: invalid reply type byte: .")
        << split;
  }
}

}  // namespace
}  // namespace mdp::redis
