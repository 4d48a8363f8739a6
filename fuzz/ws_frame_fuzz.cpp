// The WebSocket message reader over an arbitrary byte stream from the server, with and
// without compression negotiated. The first input byte chooses compression and the way the
// stream is cut; the rest is the stream.
//
// The first frame header is also decoded by the decoder's inline and general paths, which must
// agree. Two readers take the same bytes: one gets them all at once and uses only next(); the other
// starts with a tiny buffer, receives the bytes through spaceForRead()/commit() in chunks of
// varying size (as the client's socket loop does) and tries the inline plain-message path
// first, one message a call or in batches of a few (by the first byte). Both must give the
// same events in the same order and end in the same state: how
// the bytes arrive, and which path takes a frame, must not change what is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/websocket/frame.h"
#include "platform/websocket/message_reader.h"

namespace {

using mdp::websocket::FrameHeader;
using mdp::websocket::HeaderState;
using mdp::websocket::MessageReader;
using mdp::websocket::ReadEvent;

struct Event {
  ReadEvent::Kind kind;
  std::optional<uint16_t> code;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

struct Outcome {
  std::vector<Event> events;
  std::optional<std::string> error;
  bool midMessage = false;
};

Event copy(const ReadEvent& ev) {
  return Event{ev.kind, ev.closeCode, std::string(ev.payload)};
}

// Takes every event the buffered bytes hold. False once the reader has failed. `batch`:
// 0 for next() alone, 1 for nextPlainMessage() first, more for batches of up to that many
// plain messages first.
bool drain(MessageReader& reader, size_t batch, Outcome& out) {
  for (;;) {
    if (batch == 1) {
      std::string_view message;
      if (reader.nextPlainMessage(message)) {
        out.events.push_back(Event{ReadEvent::Kind::kMessage, std::nullopt, std::string(message)});
        continue;
      }
    } else if (batch > 1) {
      const size_t n = reader.takePlainMessages(batch, [&](std::string_view message) {
        out.events.push_back(Event{ReadEvent::Kind::kMessage, std::nullopt, std::string(message)});
      });
      if (n > batch)
        __builtin_trap();
      if (n != 0)
        continue;
    }
    auto ev = reader.next();
    if (!ev) {
      out.error = ev.error().text();
      if (ev.error().text().rfind("websocket: ", 0) != 0)
        __builtin_trap();
      return false;
    }
    if (ev->kind == ReadEvent::Kind::kNeedMore)
      return true;
    if (ev->kind == ReadEvent::Kind::kPing && ev->payload.size() > 125)
      __builtin_trap();
    out.events.push_back(copy(*ev));
  }
}

Outcome whole(bool compression, std::string_view bytes) {
  MessageReader reader(compression, 4096);
  Outcome out;
  reader.feed(bytes);
  if (drain(reader, 0, out))
    out.midMessage = reader.midMessage();
  return out;
}

Outcome chunked(bool compression, uint8_t seed, std::string_view bytes) {
  MessageReader reader(compression, 16);
  Outcome out;
  uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    const size_t want = 1 + (state >> 16) % 67;
    auto space = reader.spaceForRead();
    if (space.size() < 1)
      __builtin_trap();
    const size_t n = std::min({want, space.size(), bytes.size()});
    std::memcpy(space.data(), bytes.data(), n);
    reader.commit(n);
    bytes.remove_prefix(n);
    if (!drain(reader, 1 + seed % 4, out))
      return out;
  }
  out.midMessage = reader.midMessage();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const bool compression = (data[0] & 1) != 0;
  const auto seed = static_cast<uint8_t>(data[0] >> 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The header decoder's inline path and its general one agree on the first header.
  FrameHeader fast;
  FrameHeader general;
  const HeaderState state = mdp::websocket::decodeFrameHeader(bytes.data(), bytes.size(), fast);
  if (mdp::websocket::decodeFrameHeaderFallback(bytes.data(), bytes.size(), general) != state)
    __builtin_trap();
  if (state == HeaderState::kComplete &&
      (fast.fin != general.fin || fast.rsv != general.rsv || fast.opcode != general.opcode ||
       fast.masked != general.masked || fast.payloadLength != general.payloadLength ||
       fast.headerLength != general.headerLength))
    __builtin_trap();
  const Outcome a = whole(compression, bytes);
  const Outcome b = chunked(compression, seed, bytes);
  if (a.events != b.events || a.error != b.error || a.midMessage != b.midMessage)
    __builtin_trap();
  return 0;
}
