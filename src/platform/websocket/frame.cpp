#include "platform/websocket/frame.h"

namespace mdp::websocket {

Result<std::optional<FrameHeader>> parseFrameHeader(std::string_view bytes) {
  if (bytes.size() < 2)
    return std::optional<FrameHeader>();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  FrameHeader h = peekFrameStart(p[0], p[1]);
  const uint8_t len7 = p[1] & 0x7F;
  if (len7 == 127 && bytes.size() >= 3 && (p[2] & 0x80) != 0) {
    return Error("websocket: frame length has most significant bit set", ErrorKind::kProtocol);
  }
  if (bytes.size() < h.headerLength)
    return std::optional<FrameHeader>();
  if (len7 == 126) {
    h.payloadLength = (uint64_t{p[2]} << 8) | p[3];
  } else if (len7 == 127) {
    uint64_t n = 0;
    for (int i = 2; i < 10; ++i) n = (n << 8) | p[i];
    h.payloadLength = n;
  }
  return std::optional<FrameHeader>(h);
}

std::string encodeClientFrame(Opcode opcode, std::string_view payload,
                              const std::array<uint8_t, 4>& maskKey) {
  std::string out;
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
