/*
 * Checks the frame decoder, the client frame encoder and the close helpers against literal bytes.
 * Header cases go through decodeBoth, which runs the inline entry point and the fallback on the
 * same input and expects equal results, so a change to one path alone shows up here.
 */
#include "platform/websocket/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.h"

namespace mdp::websocket {
namespace {

using namespace std::string_literals;

// The fast path and the general one agree on every header, whole or cut anywhere.
HeaderState decodeBoth(const std::string& bytes, FrameHeader& h) {
  FrameHeader general;
  const HeaderState state = decodeFrameHeader(bytes.data(), bytes.size(), h);
  EXPECT_EQ(decodeFrameHeaderFallback(bytes.data(), bytes.size(), general), state);
  // With fewer than two bytes neither path has decoded a field, so only the states are compared.
  if (bytes.size() >= 2) {
    EXPECT_EQ(general.fin, h.fin);
    EXPECT_EQ(general.rsv, h.rsv);
    EXPECT_EQ(general.opcode, h.opcode);
    EXPECT_EQ(general.masked, h.masked);
    EXPECT_EQ(general.headerLength, h.headerLength);
    EXPECT_EQ(general.payloadLength, h.payloadLength);
  }
  return state;
}

TEST(FrameTest, DecodesTheThreeLengthFormsCutAtEveryByte) {
  struct Case {
    std::string bytes;
    bool fin;
    uint8_t rsv;
    Opcode opcode;
    uint64_t length;
    size_t headerLength;
  };
  const Case cases[] = {
      {"\x81\x05"s, true, 0, Opcode::kText, 5, 2},
      {"\x01\x00"s, false, 0, Opcode::kText, 0, 2},
      {"\xc1\x7d"s, true, 4, Opcode::kText, 125, 2},
      {"\x82\x7e\x01\x00"s, true, 0, Opcode::kBinary, 256, 4},
      {"\x80\x7e\xff\xff"s, true, 0, Opcode::kContinuation, 65535, 4},
      {"\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x00"s, true, 0, Opcode::kBinary, uint64_t{1} << 32,
       10},
      {"\x89\x83\x01\x02\x03\x04"s, true, 0, Opcode::kPing, 3, 6},  // the mask key counts
      {"\x8a\xfe\x00\x7e\x01\x02\x03\x04"s, true, 0, Opcode::kPong, 126, 8},
      {"\x83\x00"s, true, 0, static_cast<Opcode>(3), 0, 2},  // reserved, still decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    FrameHeader h;
    // Each proper prefix, the empty one included, has to ask for more bytes.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      EXPECT_EQ(decodeBoth(c.bytes.substr(0, cut), h), HeaderState::kNeedMore) << "cut " << cut;
      if (cut >= 2) {  // what the first two bytes tell is there before the rest
        EXPECT_EQ(h.opcode, c.opcode);
        EXPECT_EQ(h.headerLength, c.headerLength);
      }
    }
    ASSERT_EQ(decodeBoth(c.bytes, h), HeaderState::kComplete);
    EXPECT_EQ(h.fin, c.fin);
    EXPECT_EQ(h.rsv, c.rsv);
    EXPECT_EQ(h.opcode, c.opcode);
    EXPECT_EQ(h.payloadLength, c.length);
    EXPECT_EQ(h.headerLength, c.headerLength);
    // Bytes after the header are not looked at.
    ASSERT_EQ(decodeBoth(c.bytes + "\xff\xff"s, h), HeaderState::kComplete);
    EXPECT_EQ(h.payloadLength, c.length);
  }
}

TEST(FrameTest, RejectsLengthWithTopBitSetAsSoonAsItShows) {
  // 0x7f announces an 8-byte length, and the 0x80 after it carries the forbidden top bit.
  const std::string bytes = "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01"s;
  FrameHeader h;
  EXPECT_EQ(decodeBoth(bytes.substr(0, 2), h), HeaderState::kNeedMore);
  for (size_t cut = 3; cut <= bytes.size(); ++cut)
    EXPECT_EQ(decodeBoth(bytes.substr(0, cut), h), HeaderState::kBadLength) << "cut " << cut;
}

TEST(FrameTest, EncodesMaskedClientFrames) {
  // 'H' is 0x48, and 0x48 ^ 0x37 = 0x7f. The fifth byte, 'o', wraps round to the first key byte:
  // 0x6f ^ 0x37 = 0x58.
  EXPECT_EQ(encodeClientFrame(Opcode::kPong, "Hello", {0x37, 0xfa, 0x21, 0x3d}),
            "\x8a\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s);  // RFC 6455 §5.7, as a pong
  EXPECT_EQ(encodeClientFrame(Opcode::kClose, "", {1, 2, 3, 4}), "\x88\x80\x01\x02\x03\x04"s);
  // 300 is 0x012c, too long for the 7-bit form, so the header takes 2 + 2 + 4 = 8 bytes. The zero
  // key leaves the payload readable for the comparison below.
  const std::string big(300, 'a');
  const std::string frame = encodeClientFrame(Opcode::kBinary, big, {0, 0, 0, 0});
  EXPECT_EQ(frame.substr(0, 8), "\x82\xfe\x01\x2c\x00\x00\x00\x00"s);
  EXPECT_EQ(frame.substr(8), big);
}

TEST(FrameTest, ClosePayloadCutsTheReasonAtACharacterBoundary) {
  EXPECT_EQ(closePayload(1000), "\x03\xe8"s);
  // The reason has 126 bytes and 123 fit. Index 123 holds 0xa9, a continuation byte, so the cut
  // moves back to 122, and with the two code bytes the payload is 124 long.
  std::string reason(122, 'x');
  reason += "\xc3\xa9\xc3\xa9";  // two 2-byte characters: the limit falls inside the first
  const std::string p = closePayload(1002, reason);
  EXPECT_EQ(p.size(), 124u);
  EXPECT_TRUE(text::isValidUtf8(p.substr(2)));
}

TEST(FrameTest, ClassifiesCloseCodes) {
  // Both ends of each accepted range.
  for (int ok : {1000, 1003, 1007, 1014, 3000, 4999})
    EXPECT_TRUE(isValidReceivedCloseCode(static_cast<uint16_t>(ok))) << ok;
  // The neighbours just outside those ranges, with the whole gap from 1004 to 1006.
  for (int bad : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000}) {
    EXPECT_FALSE(isValidReceivedCloseCode(static_cast<uint16_t>(bad))) << bad;
  }
}

}  // namespace
}  // namespace mdp::websocket
