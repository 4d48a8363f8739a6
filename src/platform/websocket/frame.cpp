/*
 * Reads a frame header from raw bytes and builds the masked frames and close payloads a client
 * sends. The decoder is the general path behind the inline one: it accepts either mask bit and
 * every length form, and keeps no state, so after kNeedMore the caller passes the same bytes again
 * with more appended. The output of closePayload fits encodeClientFrame as a kClose payload.
 */
#include "platform/websocket/frame.h"

namespace mdp::websocket {

HeaderState decodeFrameHeaderFallback(const char* bytes, size_t size, FrameHeader& h) {
  if (size < 2)
    return HeaderState::kNeedMore;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  h.fin = (p[0] & 0x80) != 0;
  h.rsv = static_cast<uint8_t>((p[0] >> 4) & 0x7);
  h.opcode = static_cast<Opcode>(p[0] & 0x0F);
  h.masked = (p[1] & 0x80) != 0;
  const uint8_t len7 = p[1] & 0x7F;
  const size_t lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  // Both size checks depend on this. A second byte of 0xFE gives 2 + 2 + 4 = 8.
  h.headerLength = 2 + lengthBytes + (h.masked ? 4 : 0);
  h.payloadLength = len7;
  // Tested before completeness, so three bytes are enough to refuse the length.
  if (lengthBytes == 8 && size >= 3 && (p[2] & 0x80) != 0)
    return HeaderState::kBadLength;
  if (size < h.headerLength)
    return HeaderState::kNeedMore;
  if (lengthBytes != 0) {
    uint64_t n = 0;
    for (size_t i = 0; i < lengthBytes; ++i) n = (n << 8) | p[2 + i];
    h.payloadLength = n;
  }
  return HeaderState::kComplete;
}

std::string encodeClientFrame(Opcode opcode, std::string_view payload,
                              const std::array<uint8_t, 4>& maskKey) {
  std::string out;
  // 14 is the longest header: 2 + 8 length bytes + 4 key bytes.
  out.reserve(payload.size() + 14);
  out += static_cast<char>(0x80 | static_cast<uint8_t>(opcode));
  const size_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((uint64_t{n} >> shift) & 0xFF);
  }
  for (uint8_t k : maskKey) out += static_cast<char>(k);
  for (size_t i = 0; i < n; ++i) {
    out += static_cast<char>(static_cast<uint8_t>(payload[i]) ^ maskKey[i % 4]);
  }
  return out;
}

std::string closePayload(uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
  // The code takes two of the 125 bytes, leaving 123 for the reason.
  size_t keep = std::min(reason.size(), kMaxControlPayload - 2);
  // Back up to the start of a character so the cut leaves valid UTF-8.
  while (keep < reason.size() && keep > 0 && (static_cast<uint8_t>(reason[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  out.append(reason.substr(0, keep));
  return out;
}

bool isValidReceivedCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

}  // namespace mdp::websocket
