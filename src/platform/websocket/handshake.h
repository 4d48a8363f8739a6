#pragma once
// The client's opening handshake of RFC 6455 §4.1 as text: the key, the upgrade request,
// and the checks of the server's answer. No I/O; client.cpp sends and receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/net/url.h"

namespace mdp::websocket {

// Sec-WebSocket-Key: 16 random bytes in standard base64 with padding (24 characters).
std::string handshakeKey(const std::array<uint8_t, 16>& nonce);

// Sec-WebSocket-Accept for `key`: base64 of the SHA-1 of key + the RFC 6455 GUID.
std::string acceptValue(std::string_view key);

// The upgrade request, each line ended by CR LF, in this order: "GET <path?query>
// HTTP/1.1", Host (the URL's host as written, with a port only when the URL has one),
// User-Agent, Connection: Upgrade, Sec-WebSocket-Key, Sec-WebSocket-Version: 13,
// Upgrade: websocket, then `extraHeader` when it is not empty (one whole "Name: value"
// line without its CR LF; requires: no CR or LF in it, a name handshakeOwnsHeader refuses),
// then the empty line. Nothing else: no Origin, no extensions.
std::string upgradeRequest(const net::Url& url, std::string_view key, std::string_view userAgent,
                           std::string_view extraHeader = {});

// Whether the handshake writes or checks the header `name` itself, so that a caller may not
// add it: Host, Connection, Upgrade, Content-Length and every Sec-WebSocket-* name, letters
// compared without regard to ASCII case.
bool handshakeOwnsHeader(std::string_view name);

// The length of the response head in `bytes` (status line and headers up to and
// including the empty line; lines may end in CR LF or LF), or 0 while it is incomplete.
size_t responseHeadLength(std::string_view bytes);

struct HandshakeAnswer {
  bool compression = false;  // permessage-deflate accepted without context takeover
};

// Checks a complete response head for the request that sent `key`. Returns the answer,
// or an Error: "websocket: bad handshake" when the status is not 101, the Upgrade header
// lacks the token "websocket", the Connection header lacks "upgrade" (tokens compared
// without regard to ASCII case) or Sec-WebSocket-Accept is not the expected value;
// "websocket: invalid compression negotiation" when the first permessage-deflate entry
// of Sec-WebSocket-Extensions lacks server_no_context_takeover or
// client_no_context_takeover; `malformed HTTP response "…"` and the like for a head that
// is not HTTP.
Result<HandshakeAnswer> checkUpgradeResponse(std::string_view head, std::string_view key);

}  // namespace mdp::websocket
