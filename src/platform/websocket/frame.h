#pragma once
// The WebSocket frame format of RFC 6455 §5.2: decoding a frame header from bytes, and
// writing the masked control frames a client sends. No I/O, no state: the message reader
// (message_reader.h) keeps the bytes and applies the protocol's sequencing rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mdp::websocket {

// RFC 6455 §5.2 opcodes; 3-7 and 11-15 are reserved.
enum class Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Control frames have the opcode's high bit set (RFC 6455 §5.5); the rest carry data.
inline bool isControl(Opcode opcode) {
  return opcode >= Opcode::kClose;
}
inline bool isKnownOpcode(Opcode opcode) {
  return opcode <= Opcode::kBinary || (opcode >= Opcode::kClose && opcode <= Opcode::kPong);
}

constexpr size_t kMaxControlPayload = 125;  // RFC 6455 §5.5

// RFC 6455 §7.4.1 close status codes.
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseMessageTooBig = 1009;

struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;                        // the three reserved bits: 0x4 RSV1, 0x2 RSV2, 0x1 RSV3
  Opcode opcode = Opcode::kContinuation;  // may be a reserved value
  bool masked = false;
  uint64_t payloadLength = 0;
  size_t headerLength = 0;  // 2 to 14 bytes, mask key included
};

enum class HeaderState {
  kComplete,   // the whole header was there
  kNeedMore,   // bytes of the header are missing
  kBadLength,  // a 64-bit length with its most significant bit set (RFC 6455 §5.2)
};

HeaderState decodeFrameHeaderFallback(const char* bytes, size_t size, FrameHeader& h);

// Decodes the frame header at the start of the `size` bytes at `bytes` into `h`; does not
// look at the payload. kComplete when all of the header is there. kNeedMore while bytes
// are missing; once there are two, `h` then holds what they tell (fin, rsv, opcode,
// masked, headerLength, and the 7-bit length field as payloadLength). kBadLength as soon
// as the top bit of a 64-bit length has arrived. The common case, an unmasked header with
// a 7- or 16-bit length that is all there, is decoded inline; the rest out of line.
inline HeaderState decodeFrameHeader(const char* bytes, size_t size, FrameHeader& h) {
  if (size >= 2) [[likely]] {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    // The second byte whole: below 126 only with the mask bit clear and a 7-bit length.
    const uint8_t b1 = p[1];
    if (b1 < 126 || (b1 == 126 && size >= 4)) [[likely]] {
      h.fin = (p[0] & 0x80) != 0;
      h.rsv = static_cast<uint8_t>((p[0] >> 4) & 0x7);
      h.opcode = static_cast<Opcode>(p[0] & 0x0F);
      h.masked = false;
      h.payloadLength = b1 < 126 ? b1 : (uint64_t{p[2]} << 8) | p[3];
      h.headerLength = b1 < 126 ? 2 : 4;
      return HeaderState::kComplete;
    }
  }
  // Through a copy: `h` itself never has its address taken, so after inlining the fast
  // path keeps the fields in registers.
  FrameHeader general;
  const HeaderState state = decodeFrameHeaderFallback(bytes, size, general);
  h = general;
  return state;
}

// A masked frame from the client (RFC 6455 §5.3): FIN set, the given opcode, `payload`
// XORed with `maskKey`. Used for the control frames a client sends.
std::string encodeClientFrame(Opcode opcode, std::string_view payload,
                              const std::array<uint8_t, 4>& maskKey);

// The payload of a close frame: the status code in network byte order, then `reason`
// cut to the 125-byte control-frame limit at a UTF-8 character boundary.
std::string closePayload(uint16_t code, std::string_view reason = {});

// Whether a close frame may carry `code` (RFC 6455 §7.4): 1000-1003, 1007-1014, 3000-4999.
bool isValidReceivedCloseCode(uint16_t code);

}  // namespace mdp::websocket
