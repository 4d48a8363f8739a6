#include "backend_client/backend_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mdp::backend {
namespace {

// Feeds `pieces` until the collector wants no more; returns how many it took.
size_t piecesTaken(JsonBodyCollector& c, const std::vector<std::string>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!c.add(pieces[i]))
      return i + 1;
  }
  return pieces.size();
}

TEST(JsonBodyCollectorTest, StopsOnceOneValueIsComplete) {
  struct Case {
    std::vector<std::string> pieces;
    size_t taken;
  };
  const Case cases[] = {
      {{"  ", "\n", "{\"tok", "en\":", "\"a\"", "}", "never read"}, 6},
      {{"{\"token\":\"a\"} trailing", "never read"}, 1},
      {{"[1,", "2]", "x"}, 2},
      {{"nul", "l", "x"}, 2},
      {{"\"str", "ing\"", "x"}, 2},
      // Text that can never become a value ends the reading at once.
      {{"<html>", "never read"}, 1},
      {{"{\"a\" 1", "never read"}, 1},
      // Still inside the value: everything is taken.
      {{"{", "\"a\":", "[1,2"}, 3},
  };
  for (const Case& c : cases) {
    JsonBodyCollector collector;
    EXPECT_EQ(piecesTaken(collector, c.pieces), c.taken) << c.pieces[0];
  }
}

TEST(JsonBodyCollectorTest, KeepsTheBytesItTook) {
  JsonBodyCollector collector;
  ASSERT_TRUE(collector.add("{\"a\":"));
  ASSERT_FALSE(collector.add("1}  rest"));
  EXPECT_EQ(collector.text(), "{\"a\":1}  rest");
}

TEST(JsonBodyCollectorTest, ByteByByteBodyEndsAtTheValue) {
  // A large value fed one byte at a time: finishes promptly and stops right at its end.
  std::string body = "{\"list\":[";
  for (int i = 0; i < 200000; ++i) body += "\"a]}\\\"\",";
  body += "1]}";
  JsonBodyCollector collector;
  size_t fed = 0;
  while (fed < body.size() && collector.add(body.substr(fed, 1))) ++fed;
  EXPECT_EQ(fed + 1, body.size());
  EXPECT_FALSE(collector.add(""));
}

TEST(JsonBodyCollectorTest, LeadingBlanksAreNotKept) {
  // A body of endless blanks (a gzip bomb inflates to this) must not fill memory.
  JsonBodyCollector collector;
  const std::string blanks(1 << 16, ' ');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(collector.add(blanks));
  EXPECT_LE(collector.text().size(), blanks.size());
  EXPECT_TRUE(collector.add(" \n{\"a\":"));
  EXPECT_FALSE(collector.add("1} trailing"));
  EXPECT_EQ(collector.text(), " \n{\"a\":1} trailing");
}

}  // namespace
}  // namespace mdp::backend
