#pragma once
// Helpers for the WebSocket tests: server frames and permessage-deflate payloads.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mdp::websocket::testing {

// An unmasked frame as a server sends it. `b0` is FIN, RSV and opcode together.
inline std::string serverFrame(uint8_t b0, std::string_view payload) {
  std::string out(1, static_cast<char>(b0));
  const size_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((uint64_t{n} >> shift) & 0xFF);
  }
  out.append(payload);
  return out;
}

// `text` compressed as one permessage-deflate message: raw DEFLATE, sync-flushed, with
// the trailing 00 00 FF FF removed (RFC 7692 §7.2.1).
inline std::string deflateMessage(std::string_view text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  out.resize(out.size() - 4);
  return out;
}

}  // namespace mdp::websocket::testing
