#pragma once
// The WebSocket frame format of RFC 6455 §5.2: reading a frame header from bytes, and
// writing the masked control frames a client sends. No I/O, no state: the message reader
// (message_reader.h) keeps the bytes and applies the protocol's sequencing rules.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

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

inline bool isControl(uint8_t opcode) {
  return (opcode & 0x8) != 0;
}
inline bool isKnownOpcode(uint8_t opcode) {
  return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

constexpr size_t kMaxControlPayload = 125;  // RFC 6455 §5.5

// RFC 6455 §7.4.1 close status codes.
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseMessageTooBig = 1009;

struct FrameHeader {
  bool fin = false;
  uint8_t rsv = 0;  // the three reserved bits: 0x4 RSV1, 0x2 RSV2, 0x1 RSV3
  uint8_t opcode = 0;
  bool masked = false;
  uint64_t payloadLength = 0;
  size_t headerLength = 0;  // 2 to 14 bytes, mask key included
};

// The two first bytes of every frame, decoded. The header is complete only when
// `bytes` holds headerLength bytes; see parseFrameHeader.
inline FrameHeader peekFrameStart(uint8_t b0, uint8_t b1) {
  FrameHeader h;
  h.fin = (b0 & 0x80) != 0;
  h.rsv = static_cast<uint8_t>((b0 >> 4) & 0x7);
  h.opcode = b0 & 0x0F;
  h.masked = (b1 & 0x80) != 0;
  const uint8_t len7 = b1 & 0x7F;
  h.headerLength = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (h.masked ? 4 : 0);
  h.payloadLength = len7;
  return h;
}

// Reads a frame header from the start of `bytes`. Returns std::nullopt while the header
// is incomplete, or an Error ("websocket: …", ErrorKind::kProtocol) for a 64-bit length
// with its most significant bit set (RFC 6455 §5.2). Does not look at the payload.
Result<std::optional<FrameHeader>> parseFrameHeader(std::string_view bytes);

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
