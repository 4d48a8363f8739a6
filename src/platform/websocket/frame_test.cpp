#include "platform/websocket/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.h"

namespace mdp::websocket {
namespace {

using namespace std::string_literals;

TEST(FrameTest, ParsesTheThreeLengthForms) {
  struct Case {
    std::string bytes;
    uint64_t length;
    size_t headerLength;
  };
  const Case cases[] = {
      {"\x81\x05"s, 5, 2},
      {"\x82\x7e\x01\x00"s, 256, 4},
      {"\x82\x7f\x00\x00\x00\x01\x00\x00\x00\x00"s, uint64_t{1} << 32, 10},
      {"\x89\x83\x01\x02\x03\x04"s, 3, 6},  // masked: the key counts in the header
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      auto partial = parseFrameHeader(c.bytes.substr(0, cut));
      ASSERT_TRUE(partial);
      EXPECT_FALSE(partial->has_value()) << "cut at " << cut;
    }
    auto h = parseFrameHeader(c.bytes);
    ASSERT_TRUE(h && h->has_value());
    EXPECT_EQ((*h)->payloadLength, c.length);
    EXPECT_EQ((*h)->headerLength, c.headerLength);
  }
}

TEST(FrameTest, RejectsLengthWithTopBitSetAsSoonAsItShows) {
  const std::string bytes = "\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01"s;
  for (size_t cut = 3; cut <= bytes.size(); ++cut) {
    auto h = parseFrameHeader(bytes.substr(0, cut));
    ASSERT_FALSE(h) << "cut at " << cut;
    EXPECT_EQ(h.error().text().rfind("websocket: ", 0), 0u);
  }
}

TEST(FrameTest, EncodesMaskedClientFrames) {
  EXPECT_EQ(encodeClientFrame(Opcode::kPong, "Hello", {0x37, 0xfa, 0x21, 0x3d}),
            "\x8a\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s);  // RFC 6455 §5.7, as a pong
  EXPECT_EQ(encodeClientFrame(Opcode::kClose, "", {1, 2, 3, 4}), "\x88\x80\x01\x02\x03\x04"s);
  const std::string big(300, 'a');
  const std::string frame = encodeClientFrame(Opcode::kBinary, big, {0, 0, 0, 0});
  EXPECT_EQ(frame.substr(0, 8), "\x82\xfe\x01\x2c\x00\x00\x00\x00"s);
  EXPECT_EQ(frame.substr(8), big);
}

TEST(FrameTest, ClosePayloadCutsTheReasonAtACharacterBoundary) {
  EXPECT_EQ(closePayload(1000), "\x03\xe8"s);
  std::string reason(122, 'x');
  reason += "\xc3\xa9\xc3\xa9";  // two 2-byte characters: the limit falls inside the first
  const std::string p = closePayload(1002, reason);
  EXPECT_EQ(p.size(), 124u);
  EXPECT_TRUE(text::isValidUtf8(p.substr(2)));
}

TEST(FrameTest, ClassifiesCloseCodes) {
  for (int ok : {1000, 1003, 1007, 1014, 3000, 4999})
    EXPECT_TRUE(isValidReceivedCloseCode(static_cast<uint16_t>(ok))) << ok;
  for (int bad : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000}) {
    EXPECT_FALSE(isValidReceivedCloseCode(static_cast<uint16_t>(bad))) << bad;
  }
}

}  // namespace
}  // namespace mdp::websocket
