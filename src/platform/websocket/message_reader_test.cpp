/*
 * Checks the reader on hand-built server frames: which events come out, which Error a bad frame
 * gives, and how far the buffer grows. Most tests feed wire bytes and pull events until the reader
 * asks for more or fails; drain does this for the valid feeds and copies each event into a Seen
 * before the next call can invalidate its view. The Taking modes run the same bytes through next()
 * alone or through the plain-message shortcuts first, so the different paths are held to one
 * expected list.
 */
#include "platform/websocket/message_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/websocket/ws_test_util.h"

namespace mdp::websocket {
namespace {

using namespace std::string_literals;
using testing::deflateMessage;
using testing::serverFrame;

// An event with its bytes copied out, so it outlives the reader's buffer.
struct Seen {
  ReadEvent::Kind kind;
  std::string payload;
  // -1 stands for an event without a close code, which no 16-bit code can equal.
  int closeCode = -1;
  bool operator==(const Seen&) const = default;
};

// GoogleTest prints a Seen through this when a comparison fails, so a mismatch shows kind, bytes
// and code.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << static_cast<int>(s.kind) << " '" << s.payload << "' " << s.closeCode << "}";
}

// How a test takes the plain messages: through next() only, through nextPlainMessage()
// first as the client does, or in batches of two through takePlainMessages() first.
enum class Taking { kNextOnly, kPlainFirst, kBatchFirst };

// Takes every event the buffered bytes give, up to the next kNeedMore.
void drain(MessageReader& r, std::vector<Seen>& out, Taking taking = Taking::kNextOnly) {
  // Each round tries the shortcut first and falls back to next() when it takes nothing, which is
  // how pings, fragments and compressed messages get through. The ASSERTs return from drain only,
  // not from the calling test.
  for (;;) {
    std::string_view plain;
    if (taking == Taking::kPlainFirst && r.nextPlainMessage(plain)) {
      out.push_back(Seen{ReadEvent::Kind::kMessage, std::string(plain)});
      continue;
    }
    if (taking == Taking::kBatchFirst) {
      const size_t before = out.size();
      // The limit of two makes a longer run of plain messages span several batches, so the
      // position one batch leaves behind is where the next must start.
      const size_t n = r.takePlainMessages(2, [&](std::string_view m) {
        out.push_back(Seen{ReadEvent::Kind::kMessage, std::string(m)});
      });
      ASSERT_LE(n, 2u);
      ASSERT_EQ(out.size(), before + n);
      if (n != 0)
        continue;
    }
    auto ev = r.next();
    // The text after << is evaluated only when the assertion fails, so error() is read only from a
    // failed Result.
    ASSERT_TRUE(ev) << ev.error().text();
    if (ev->kind == ReadEvent::Kind::kNeedMore)
      return;
    out.push_back(Seen{ev->kind, std::string(ev->payload), ev->closeCode ? *ev->closeCode : -1});
  }
}

// Wire bytes paired with the events they must give, in order.
struct Feed {
  std::string wire;
  std::vector<Seen> expected;
};

// A feed with every kind of frame the reader handles.
Feed mixedFeed() {
  using K = ReadEvent::Kind;
  // 300 bytes are past the 125 that fit the 7-bit length form, so this frame carries a 16-bit
  // length.
  const std::string longText(300, 'L');
  const std::string zipped = deflateMessage("compressed tick message");
  const std::string zipped2 = deflateMessage("a fragmented compressed message");
  Feed f;
  // A pong and an empty ping sit between the fragments "be" and "t", so that ping comes out before
  // "beta" is complete. The second compressed message sets RSV1 on its first fragment only (0x41,
  // then 0x80), as a continuation with RSV1 is a violation. The close payload is two literals
  // because "\xe8b" would be read as one hex escape.
  f.wire = serverFrame(0x81, "alpha") + serverFrame(0x89, "p1") + serverFrame(0x01, "be") +
           serverFrame(0x8a, "pong is ignored") + serverFrame(0x89, "") + serverFrame(0x00, "t") +
           serverFrame(0x80, "a") + serverFrame(0x82, "\x00\x01"s) + serverFrame(0x81, longText) +
           serverFrame(0xc1, zipped) + serverFrame(0x41, zipped2.substr(0, 5)) +
           serverFrame(0x80, zipped2.substr(5)) + serverFrame(0x81, "") +
           serverFrame(0x88,
                       "\x03\xe8"
                       "bye");
  // The pong leaves no entry, since next() skips it. The close code is 0x03e8, which is 1000.
  f.expected = {
      {K::kMessage, "alpha"},
      {K::kPing, "p1"},
      {K::kPing, ""},
      {K::kMessage, "beta"},
      {K::kMessage, "\x00\x01"s},
      {K::kMessage, longText},
      {K::kMessage, "compressed tick message"},
      {K::kMessage, "a fragmented compressed message"},
      {K::kMessage, ""},
      {K::kClose, "bye", 1000},
  };
  return f;
}

TEST(MessageReaderTest, GivesTheSameEventsWhateverWayTheBytesAreSplit) {
  const Feed f = mixedFeed();
  for (Taking taking : {Taking::kNextOnly, Taking::kPlainFirst, Taking::kBatchFirst}) {
    // Both ends are included: at cut 0 and at the full size one of the two feeds is empty and must
    // change nothing.
    for (size_t cut = 0; cut <= f.wire.size(); ++cut) {
      // A 64-byte buffer is smaller than the 304-byte frame of longText, so the runs also move and
      // grow the buffer.
      MessageReader r(true, 64);
      std::vector<Seen> seen;
      r.feed(f.wire.substr(0, cut));
      drain(r, seen, taking);
      r.feed(f.wire.substr(cut));
      drain(r, seen, taking);
      ASSERT_EQ(seen, f.expected) << "cut at " << cut << ", taking " << static_cast<int>(taking);
      EXPECT_FALSE(r.midMessage());
    }
  }
}

TEST(MessageReaderTest, GivesTheSameEventsOneByteAtATime) {
  const Feed f = mixedFeed();
  for (Taking taking : {Taking::kPlainFirst, Taking::kBatchFirst}) {
    // 16 is the smallest initial buffer the constructor allows, so bytes are shifted and the
    // buffer doubled as often as possible.
    MessageReader r(true, 16);
    std::vector<Seen> seen;
    for (char c : f.wire) {
      r.feed(std::string_view(&c, 1));
      // Draining after every byte asks for events at each incomplete header and payload, where the
      // reader must answer kNeedMore and consume nothing of the unfinished frame.
      drain(r, seen, taking);
    }
    EXPECT_EQ(seen, f.expected) << static_cast<int>(taking);
  }
}

TEST(MessageReaderTest, ReturnsBufferedMessagesWithoutCopying) {
  MessageReader r(false);
  const std::string wire = serverFrame(0x81, "one") + serverFrame(0x81, "two");
  auto space = r.spaceForRead();
  // The bytes are written into the reader's own space and then committed, as a socket read would
  // do; feed() would add a copy.
  std::memcpy(space.data(), wire.data(), wire.size());
  r.commit(wire.size());
  auto first = r.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "one");
  EXPECT_EQ(first->payload.data(), space.data() + 2);  // a view into the read buffer
}

// Says a message is ready exactly when nextPlainMessage() would return one: a whole plain
// frame, not part of one, nor a control frame or a fragment that next() must see first.
TEST(MessageReaderTest, SaysWhenAPlainMessageIsReady) {
  MessageReader r(false);
  EXPECT_FALSE(r.plainMessageBuffered());
  const std::string frame = serverFrame(0x81, std::string(200, 'x'));  // a 16-bit length
  // Holding back one byte leaves the header complete and the payload short, so readiness must
  // depend on the payload too.
  r.feed(frame.substr(0, frame.size() - 1));
  EXPECT_FALSE(r.plainMessageBuffered());
  r.feed(frame.substr(frame.size() - 1) + serverFrame(0x89, "ping") + serverFrame(0x01, "frag"));
  EXPECT_TRUE(r.plainMessageBuffered());
  std::string_view message;
  ASSERT_TRUE(r.nextPlainMessage(message));
  EXPECT_EQ(message.size(), 200u);
  EXPECT_FALSE(r.plainMessageBuffered());  // the ping
  EXPECT_FALSE(r.nextPlainMessage(message));
  // This takes the ping and leaves the fragment in front. Its first byte, 0x01, has no FIN bit, so
  // it is no plain frame.
  ASSERT_TRUE(r.next());
  EXPECT_FALSE(r.plainMessageBuffered());  // the first fragment
}

TEST(MessageReaderTest, RejectsEachProtocolViolation) {
  struct Case {
    std::string name;
    std::string wire;
    bool compression;
    std::string text;
  };
  // A good frame goes ahead of each bad one, to show that messages before a violation are still
  // delivered.
  const std::string ok = serverFrame(0x81, "fine");
  // The s suffix keeps zero bytes, which would end a plain C string. Many cases stop at the
  // header, because the reader must refuse them without waiting for a payload. The close codes are
  // big-endian: 0x03ed is 1005 and 0x0bb7 is 2999.
  const Case cases[] = {
      {"RSV2", "\xa1\x00"s, true, "websocket: unexpected reserved bits set"},
      {"RSV3", "\x91\x00"s, true, "websocket: unexpected reserved bits set"},
      {"RSV1 without compression", "\xc1\x00"s, false, "websocket: unexpected reserved bits set"},
      {"RSV1 on a continuation",
       "\x01\x01"
       "a\xc0\x01"
       "b"s,
       true, "websocket: unexpected reserved bits set"},
      {"RSV1 on a control frame", "\xc9\x00"s, true, "websocket: unexpected reserved bits set"},
      {"continuation without a message", "\x80\x00"s, false,
       "websocket: continuation frame without a message to continue"},
      {"data frame inside a fragmented message",
       "\x01\x01"
       "a\x81\x01"
       "b"s,
       false, "websocket: data frame inside a fragmented message"},
      {"reserved data opcode", "\x83\x00"s, false, "websocket: unknown opcode"},
      {"reserved control opcode", "\x8b\x00"s, false, "websocket: unknown opcode"},
      {"fragmented control frame", "\x09\x00"s, false, "websocket: fragmented control frame"},
      {"long control frame", "\x89\x7e\x00\x7e"s, false, "websocket: control frame length > 125"},
      // Short, but in a longer length form than the 7-bit one a control frame must use.
      {"control frame with a 16-bit length", "\x89\x7e\x00\x00"s, false,
       "websocket: control frame length > 125"},
      {"control frame with a 64-bit length", "\x8a\x7f\x00\x00\x00\x00\x00\x00\x00\x00"s, false,
       "websocket: control frame length > 125"},
      {"masked frame",
       "\x81\x81\x00\x00\x00\x00"
       "a"s,
       false, "websocket: masked frame from server"},
      {"close code not allowed", "\x88\x02\x03\xed"s, false, "websocket: invalid close code"},
      {"close code 2999", "\x88\x02\x0b\xb7"s, false, "websocket: invalid close code"},
      {"one-byte close payload", "\x88\x01\x03"s, false,
       "websocket: close frame with a one-byte payload"},
      {"close reason not UTF-8", "\x88\x03\x03\xe8\xff"s, false,
       "websocket: invalid UTF-8 in close reason"},
      {"length with top bit", "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00"s, false,
       "websocket: frame length has most significant bit set"},
      {"data that does not inflate", "\xc1\x03\xff\xff\xff"s, true,
       "websocket: invalid compressed data"},
  };
  for (const auto& c : cases) {
    MessageReader r(c.compression);
    r.feed(ok + c.wire);
    auto first = r.next();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->payload, "fine");
    // Later events are skipped until an Error or kNeedMore, so a case that is wrongly accepted
    // ends in the assertion below instead of looping for ever.
    Result<ReadEvent> ev = r.next();
    while (ev && ev->kind != ReadEvent::Kind::kNeedMore) ev = r.next();
    ASSERT_FALSE(ev) << c.name;
    EXPECT_EQ(ev.error().text(), c.text) << c.name;
    EXPECT_EQ(ev.error().kind(), ErrorKind::kProtocol);
  }
  // A batch takes the plain message before each violation and stops there, for next().
  for (const auto& c : cases) {
    MessageReader r(c.compression);
    r.feed(ok + c.wire);
    std::vector<std::string> taken;
    // With no limit on the count, only the bad frame or the end of the bytes can stop the batch.
    r.takePlainMessages(SIZE_MAX, [&](std::string_view m) { taken.emplace_back(m); });
    EXPECT_EQ(taken, std::vector<std::string>{"fine"}) << c.name;
    Result<ReadEvent> ev = r.next();
    while (ev && ev->kind != ReadEvent::Kind::kNeedMore) ev = r.next();
    ASSERT_FALSE(ev) << c.name;
    EXPECT_EQ(ev.error().text(), c.text) << c.name;
    EXPECT_EQ(ev.error().kind(), ErrorKind::kProtocol);
  }
}

TEST(MessageReaderTest, AHugeAnnouncedLengthAllocatesNothingAhead) {
  MessageReader r(false, 4096, SIZE_MAX);  // no cap: the buffer alone must stay bounded
  r.feed("\x82\x7f\x00\x00\x10\x00\x00\x00\x00\x00"s + std::string(100, 'x'));  // 2^44 bytes
  auto ev = r.next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind, ReadEvent::Kind::kNeedMore);
  // The 110 bytes received fit in the initial 4096, so any growth here could only come from the
  // announced length.
  EXPECT_EQ(r.bufferCapacity(), 4096u);
  EXPECT_TRUE(r.midMessage());
  // The buffer follows the bytes that actually arrive.
  const std::string chunk(1 << 16, 'y');
  // These chunks add 1 MiB, and doubling from 4096 reaches about 2 MiB, within the bound checked
  // next.
  for (int i = 0; i < 16; ++i) r.feed(chunk);
  EXPECT_LE(r.bufferCapacity(), 4u << 20);
  EXPECT_EQ(r.next()->kind, ReadEvent::Kind::kNeedMore);
}

// The cap counts the whole message: announced frame length, fragments so far, and the
// inflated size; it fails before the payload is buffered or the inflation goes further.
TEST(MessageReaderTest, AMessageOverTheCapFailsTheRead) {
  constexpr size_t kCap = 1000;
  const std::string atCap(kCap, 'a');
  struct Case {
    const char* name;
    bool compression;
    std::string wire;
  };
  // The first two fail on the header alone. In the third, 600 bytes are held and 401 exceeds the
  // 400 left. In the fourth, "x" and 999 "y" fill the cap and the next "y" fails. The last is
  // short on the wire but inflates to 64000 bytes, so only the inflater can refuse it.
  const Case cases[] = {
      {"one frame announcing 2^44 bytes", false,
       "\x82\x7f\x00\x00\x10\x00\x00\x00\x00\x00"s + std::string(10, 'x')},
      {"one frame one byte over", false, serverFrame(0x81, atCap + "b").substr(0, 8)},
      {"fragments that pass it together", false,
       serverFrame(0x01, atCap.substr(0, 600)) + serverFrame(0x00, atCap.substr(0, 401))},
      {"endless fragments without FIN", false,
       serverFrame(0x01, "x") +
           [] {
             std::string w;
             for (int i = 0; i < 2000; ++i) w += serverFrame(0x00, "y");
             return w;
           }()},
      {"a message that inflates past it", true,
       serverFrame(0xC1, deflateMessage(std::string(64 * kCap, ' ')))},
  };
  for (const Case& c : cases) {
    MessageReader r(c.compression, 4096, kCap);
    r.feed(c.wire);
    // A starting value only; the first next() replaces it.
    Result<ReadEvent> ev = ReadEvent{};
    while ((ev = r.next()) && ev->kind != ReadEvent::Kind::kNeedMore) {
    }
    ASSERT_FALSE(ev) << c.name;
    EXPECT_EQ(ev.error().text(), MessageReader::kTooBig) << c.name;
    EXPECT_EQ(ev.error().kind(), ErrorKind::kProtocol) << c.name;
  }
  // Exactly at the cap, plain and inflated, is a message.
  for (bool compressed : {false, true}) {
    MessageReader r(compressed, 4096, kCap);
    // The comparisons are strict, so 1000 bytes under a cap of 1000 pass both the frame check and
    // the inflater's.
    r.feed(compressed ? serverFrame(0xC1, deflateMessage(atCap)) : serverFrame(0x81, atCap));
    auto ev = r.next();
    ASSERT_TRUE(ev) << ev.error().text();
    EXPECT_EQ(ev->payload, atCap);
  }
}

TEST(MessageReaderTest, GrowsForAMessageLargerThanTheBuffer) {
  std::string big(100'000, 'b');
  // Distinct first and last bytes make a payload that is shifted or cut at either end compare
  // unequal.
  big[0] = 'a';
  big.back() = 'z';
  const std::string wire = serverFrame(0x82, big);  // a 64-bit length
  for (Taking taking : {Taking::kNextOnly, Taking::kBatchFirst}) {
    MessageReader r(false, 64);
    std::vector<Seen> seen;
    // Each piece but the last leaves the frame incomplete, so the buffer must double from 64 past
    // 100010 bytes, keeping what it already holds.
    for (size_t pos = 0; pos < wire.size(); pos += 1000) {
      r.feed(std::string_view(wire).substr(pos, 1000));
      drain(r, seen, taking);
    }
    // Stops the test before seen[0] is read if nothing came out.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, big);
  }
}

}  // namespace
}  // namespace mdp::websocket
