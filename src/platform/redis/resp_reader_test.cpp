/*
 * Checks RespReader against hand-written wire text, with the bytes delivered whole, split or one
 * at a time. A shared table pairs each wire string with the value it must produce: one test
 * replays every row cut at every position with a fresh reader, another streams the whole table
 * through a single reader. The other tests build their own input to reach failures, limits and the
 * counters that must restart between replies. One also feeds encodeCommand output back through the
 * reader, so the two sides must agree on the framing.
 */
#include "platform/redis/resp_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/redis/resp_writer.h"

namespace mdp::redis {
namespace {

RespValue boolean(bool b) {
  RespValue v;
  v.Type = RespType::kBoolean;
  v.Boolean = b;
  return v;
}

// The reader keeps a double's source text beside the number, and RespValue equality compares both
// fields, so an expected double needs both: ",1e3" must give 1000 with Text "1e3".
RespValue dbl(double d, std::string_view text) {
  RespValue v;
  v.Type = RespType::kDouble;
  v.Double = d;
  v.Text = std::string(text);
  return v;
}

RespValue typed(RespType type, std::string_view text) {
  RespValue v;
  v.Type = type;
  v.Text = std::string(text);
  return v;
}

struct Case {
  std::string wire;
  RespValue want;
};

// Each row must be exactly one complete reply with nothing after it: the split test requires
// shorter prefixes to be incomplete and the buffer to end empty, and the streaming test expects
// one result per row, in table order.
std::vector<Case> cases() {
  using T = RespType;
  // The five-byte bulk string holds a CRLF inside its payload, so it passes only if the announced
  // length, not the next line end, decides where it stops.
  return {
      {"+OK\r\n", RespValue::simple("OK")},
      {"+\r\n", RespValue::simple("")},
      {"-ERR unknown command 'x'\r\n", RespValue::error("ERR unknown command 'x'")},
      {":-42\r\n", RespValue::integer(-42)},
      {":9223372036854775807\r\n", RespValue::integer(INT64_MAX)},
      {"$5\r\nhe\r\no\r\n", RespValue::bulk("he\r\no")},
      {"$0\r\n\r\n", RespValue::bulk("")},
      {"$-1\r\n", RespValue::null()},
      {"*-1\r\n", RespValue::null()},
      {"_\r\n", RespValue::null()},
      {"#t\r\n", boolean(true)},
      {"#f\r\n", boolean(false)},
      {",-1.5\r\n", dbl(-1.5, "-1.5")},
      {",inf\r\n", dbl(HUGE_VAL, "inf")},
      {",1e3\r\n", dbl(1000, "1e3")},
      {"(3492890328409238509324850943850943825024385\r\n",
       typed(T::kBigNumber, "3492890328409238509324850943850943825024385")},
      {"=15\r\ntxt:Some string\r\n", typed(T::kVerbatimString, "Some string")},
      {"!21\r\nSYNTAX invalid syntax\r\n", RespValue::error("SYNTAX invalid syntax")},
      {"*0\r\n", RespValue::aggregate(T::kArray, {})},
      {"*3\r\n:1\r\n$3\r\nfoo\r\n*1\r\n_\r\n",
       RespValue::aggregate(T::kArray, {RespValue::integer(1), RespValue::bulk("foo"),
                                        RespValue::aggregate(T::kArray, {RespValue::null()})})},
      {"%2\r\n+a\r\n:1\r\n+b\r\n#t\r\n",
       RespValue::aggregate(T::kMap, {RespValue::simple("a"), RespValue::integer(1),
                                      RespValue::simple("b"), boolean(true)})},
      {"~2\r\n+x\r\n+y\r\n",
       RespValue::aggregate(T::kSet, {RespValue::simple("x"), RespValue::simple("y")})},
      {">2\r\n$7\r\nmessage\r\n$2\r\nhi\r\n",
       RespValue::aggregate(T::kPush, {RespValue::bulk("message"), RespValue::bulk("hi")})},
      // An attribute is dropped and the value it annotates comes out, at any depth.
      {"|1\r\n+ttl\r\n:3600\r\n:7\r\n", RespValue::integer(7)},
      {"*2\r\n|1\r\n+a\r\n*1\r\n:0\r\n:1\r\n:2\r\n",
       RespValue::aggregate(T::kArray, {RespValue::integer(1), RespValue::integer(2)})},
      {"|0\r\n+x\r\n", RespValue::simple("x")},
  };
}

TEST(RespReaderTest, ParsesEveryReplyKindCutAtEveryByte) {
  for (const Case& c : cases()) {
    // Cut 0 offers the reader empty input first; the last cut offers the whole reply at once, so
    // the check for an incomplete result is skipped there.
    for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
      RespReader reader;
      reader.feed(std::string_view(c.wire).substr(0, cut));
      if (cut < c.wire.size()) {
        auto partial = reader.next();
        ASSERT_TRUE(partial.ok()) << c.wire << " cut at " << cut;
        EXPECT_FALSE(partial->has_value()) << c.wire << " cut at " << cut;
      }
      reader.feed(std::string_view(c.wire).substr(cut));
      // Resumes from whatever the first call left: a bulk string short of bytes is rewound to its
      // header, while finished elements of an aggregate already sit on the stack.
      auto got = reader.next();
      ASSERT_TRUE(got.ok()) << c.wire << " cut at " << cut << ": " << got.error().text();
      ASSERT_TRUE(got->has_value()) << c.wire << " cut at " << cut;
      EXPECT_EQ(**got, c.want) << c.wire << " cut at " << cut;
      EXPECT_EQ(reader.buffered(), 0u);
    }
  }
}

TEST(RespReaderTest, ParsesRepliesFedOneByteAtATime) {
  std::string wire;
  for (const Case& c : cases()) {
    wire += c.wire;
  }
  // A single reader serves the whole stream, so a cursor, scan position or open aggregate left
  // over from one reply would spoil the next.
  RespReader reader;
  std::vector<RespValue> got;
  for (char ch : wire) {
    reader.feed(std::string_view(&ch, 1));
    // Asks again after each reply, so one handed out twice would make the total wrong.
    for (;;) {
      auto r = reader.next();
      ASSERT_TRUE(r.ok()) << r.error().text();
      if (!r->has_value()) {
        break;
      }
      got.push_back(std::move(**r));
    }
  }
  const auto want = cases();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i].want) << want[i].wire;
  }
}

// NaN is unequal to itself, so RespValue equality could never match it; that is why it is tested
// apart from the table.
TEST(RespReaderTest, ParsesNaN) {
  RespReader reader;
  reader.feed(",nan\r\n");
  auto r = reader.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->Type, RespType::kDouble);
  EXPECT_TRUE(std::isnan((*r)->Double));
}

TEST(RespReaderTest, RejectsMalformedInputAndStaysFailed) {
  // Some rows fail on the value rather than the syntax: twenty nines overflow int64_t, and
  // 600000000 exceeds the default bulk limit of 512 << 20 = 536870912. In "$3" with "abcd", the
  // two bytes after "abc" are "d" and CR instead of CRLF.
  const std::vector<std::string> bad = {
      "?x\r\n",         "\r\n",           ":12a\r\n", ":\r\n",     ":99999999999999999999\r\n",
      "$-2\r\n",        "$3\r\nabcd\r\n", "#x\r\n",   ",1.5x\r\n", "(12a\r\n",
      "_x\r\n",         "=3\r\nabc\r\n",  "%-1\r\n",  "*x\r\n",    "!-1\r\n",
      "$600000000\r\n", ",\r\n",
  };
  for (const std::string& wire : bad) {
    RespReader reader;
    reader.feed(wire);
    auto first = reader.next();
    ASSERT_FALSE(first.ok()) << wire;
    EXPECT_EQ(first.error().kind(), ErrorKind::kProtocol) << wire;
    // A failed reader ignores new bytes, so even a well-formed reply must bring back the stored
    // error.
    reader.feed("+OK\r\n");
    auto again = reader.next();
    ASSERT_FALSE(again.ok()) << wire;
    EXPECT_EQ(again.error(), first.error()) << wire;
  }
}

TEST(RespReaderTest, DoesNotAllocateFromAnnouncedLengths) {
  // A bulk string announced at 500 MB with three bytes sent: nothing complete, and
  // only the bytes that arrived are held.
  RespReader bulk;
  // The header takes 12 bytes and the payload so far 3. All 15 stay buffered because the reader
  // moves back to the header until the payload and its CRLF are in.
  bulk.feed("$500000000\r\nabc");
  auto r = bulk.next();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(bulk.buffered(), 15u);

  // An array announced with two billion elements holds only the ones that came.
  RespReader array;
  // Nothing stays buffered here, since the header and both integers are consumed; the two values
  // wait in the open frame on the stack.
  array.feed("*2000000000\r\n:1\r\n:2\r\n");
  r = array.next();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(array.buffered(), 0u);
}

TEST(RespReaderTest, LimitsDepthAndLineLength) {
  RespReader deep(RespLimits{.maxDepth = 3});
  // Three headers fill the stack, and the fourth is refused before it is pushed.
  deep.feed("*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n");
  EXPECT_FALSE(deep.next().ok());

  RespReader within(RespLimits{.maxDepth = 3});
  within.feed("*1\r\n*1\r\n*1\r\n:1\r\n");
  auto ok = within.next();
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->has_value());

  RespReader longLine(RespLimits{.maxLineLength = 8});
  // These 11 bytes have no line end, yet they exceed the 8 allowed plus one for a possible
  // trailing CR, so the reader fails without waiting for more.
  longLine.feed("+0123456789");
  EXPECT_FALSE(longLine.next().ok());
}

TEST(RespReaderTest, ReadsBackWhatTheEncoderWrites) {
  // The key is 20 bytes, counting two for the UTF-8 letter and two for the CRLF, which must travel
  // unescaped as payload.
  const std::string key = "market_data:a b:\xc3\xa9\r\n";
  const std::string wire = encodeCommand({"llen", key});
  EXPECT_EQ(wire, "*2\r\n$4\r\nllen\r\n$20\r\n" + key + "\r\n");
  RespReader reader;
  reader.feed(wire);
  auto r = reader.next();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(
      **r, RespValue::aggregate(RespType::kArray, {RespValue::bulk("llen"), RespValue::bulk(key)}));
  EXPECT_EQ(encodeCommand({"ping"}), "*1\r\n$4\r\nping\r\n");
}

}  // namespace
}  // namespace mdp::redis

namespace mdp::redis {
namespace {

std::string repeated(std::string_view item, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += item;
  return out;
}

// The reply caps: a reply over either fails as soon as its header or bytes show it; one
// at the caps is a reply, and the count starts again with the next reply.
TEST(RespReaderTest, RepliesOverTheCapsAreProtocolErrors) {
  const RespLimits limits{.maxReplyBytes = 100, .maxReplyElements = 10};
  struct CapCase {
    const char* name;
    std::string wire;
    const char* error;  // nullptr: replies come out
  };
  // The nested case announces 2 + 5 = 7 elements, leaving 3, so the header asking for 4 fails. In
  // the case that passes the bytes, each element takes 13: seven bring the reply to 4 + 91 = 95,
  // and the eighth to 108. The 20 pushes total 240 bytes and 40 elements, which pass only because
  // both counters restart after each reply.
  const CapCase cases[] = {
      {"bulk announced over the bytes", "$200\r\n", "redis: protocol error: reply too large"},
      {"elements that pass the bytes", "*9\r\n" + repeated("+xxxxxxxxxx\r\n", 9),
       "redis: protocol error: reply too large"},
      {"aggregate over the elements", "*11\r\n",
       "redis: protocol error: too many elements in reply"},
      {"endless aggregate", "*1000000000\r\n", "redis: protocol error: too many elements in reply"},
      {"map entries count twice", "%6\r\n", "redis: protocol error: too many elements in reply"},
      {"nested aggregates count together", "*2\r\n*5\r\n:1\r\n:1\r\n:1\r\n:1\r\n:1\r\n*4\r\n",
       "redis: protocol error: too many elements in reply"},
      {"at both caps, twice", repeated("*10\r\n" + repeated(":1\r\n", 10), 2), nullptr},
      {"pushes each counted alone", repeated(">2\r\n+a\r\n+b\r\n", 20) + "+PONG\r\n", nullptr},
  };
  for (const CapCase& c : cases) {
    RespReader reader(limits);
    reader.feed(c.wire);
    Result<std::optional<RespValue>> got = std::optional<RespValue>();
    int replies = 0;
    while ((got = reader.next()) && got->has_value()) ++replies;
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
      // Needs more than one reply, since a single one would not show that the counters restart.
      EXPECT_GT(replies, 1) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      EXPECT_EQ(got.error().kind(), ErrorKind::kProtocol) << c.name;
    }
  }
}

// A TLS alert record (what a TLS-only port answers plain text with) has no line end: its
// first byte is refused at once instead of waiting for one.
TEST(RespReaderTest, RefusesAByteThatOpensNoReplyBeforeItsLineEnds) {
  RespReader reader;
  // The explicit length is needed because the fourth byte is zero, where a plain C string would
  // end.
  reader.feed(std::string_view("\x15\x03\x03\x00\x02\x02\x46", 7));
  auto next = reader.next();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(), "redis: invalid reply type byte: \x15");
}

}  // namespace
}  // namespace mdp::redis
