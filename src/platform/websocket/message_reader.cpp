#include "platform/websocket/message_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/text/utf8.h"
#include "platform/websocket/frame.h"

namespace mdp::websocket {
namespace {

Error violation(const char* what) {
  return Error(std::string("websocket: ") + what, ErrorKind::kProtocol);
}

}  // namespace

MessageReader::MessageReader(bool compression, size_t initialBuffer, size_t maxMessage)
    : compression_(compression),
      buf_(std::max<size_t>(initialBuffer, 16)),
      initialCap_(buf_.capacity()),
      minRead_(std::min(kMinRead, initialCap_)),
      maxMessage_(maxMessage) {}

std::span<char> MessageReader::spaceForRead() {
  if (begin_ == end_)
    begin_ = end_ = 0;
  shrinkBuffer();
  if (buf_.capacity() - end_ < minRead_) {
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.capacity() - end_ < minRead_) {
      // Full of received bytes: double, in place. The size follows the data, never a header.
      buf_.resize(buf_.capacity() * 2);
    }
  }
  return std::span<char>(buf_.data() + end_, buf_.capacity() - end_);
}

void MessageReader::shrinkBuffer() {
  if (buf_.capacity() > initialCap_ && end_ - begin_ + minRead_ <= initialCap_) {
    // A large message made the buffer grow and has been consumed: give the memory back.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buf_.resize(initialCap_);
  }
}

void MessageReader::releaseSpare() {
  shrinkBuffer();
  if (!inFragments_ && fragments_.capacity() > initialCap_)
    fragments_.resize(0);
  inflater_.releaseSpare();
}

void MessageReader::commit(size_t n) {
  end_ += std::min(n, buf_.capacity() - end_);
}

void MessageReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto space = spaceForRead();
    const size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

Result<ReadEvent> MessageReader::next() {
  if (!inFragments_ && fragments_.capacity() > initialCap_) {
    fragments_.resize(0);  // the last fragmented message was large
  }
  for (;;) {
    const size_t avail = end_ - begin_;
    if (avail < 2)
      return ReadEvent{};
    const char* p = buf_.data() + begin_;
    FrameHeader h;
    const HeaderState state = decodeFrameHeader(p, avail, h);

    // Everything the first two bytes can tell is checked before waiting for the rest.
    const bool rsv1 = (h.rsv & 0x4) != 0;
    if ((h.rsv & 0x3) != 0)
      return violation("unexpected reserved bits set");
    if (!isKnownOpcode(h.opcode))
      return violation("unknown opcode");
    if (h.masked)
      return violation("masked frame from server");
    const bool controlFrame = isControl(h.opcode);
    if (controlFrame) {
      if (!h.fin)
        return violation("fragmented control frame");
      // At most 125 bytes, so in the 7-bit length form: a header of two bytes, as the
      // mask was refused above. Looked at before the extended length has arrived.
      if (h.payloadLength > kMaxControlPayload || h.headerLength != 2)
        return violation("control frame length > 125");
      if (rsv1)
        return violation("unexpected reserved bits set");
    } else if (rsv1 && (!compression_ || h.opcode == Opcode::kContinuation)) {
      return violation("unexpected reserved bits set");
    }
    const bool continuation = h.opcode == Opcode::kContinuation;
    if (continuation && !inFragments_)
      return violation("continuation frame without a message to continue");
    if (!controlFrame && !continuation && inFragments_)
      return violation("data frame inside a fragmented message");

    if (state == HeaderState::kBadLength)
      return violation("frame length has most significant bit set");
    if (state == HeaderState::kNeedMore)
      return ReadEvent{};
    if (!controlFrame) {
      // The cap is checked on the announced length, before any of the payload is kept.
      const uint64_t before = continuation ? fragmentsSize_ : 0;
      if (h.payloadLength > maxMessage_ - before)
        return Error(std::string(kTooBig), ErrorKind::kProtocol);
    }
    if (avail - h.headerLength < h.payloadLength)
      return ReadEvent{};

    const std::string_view payload(p + h.headerLength, static_cast<size_t>(h.payloadLength));
    begin_ += h.headerLength + static_cast<size_t>(h.payloadLength);

    if (controlFrame) {
      if (h.opcode == Opcode::kPong)
        continue;
      return control(h.opcode, payload);
    }
    if (!continuation) {
      if (h.fin)
        return finishMessage(payload, rsv1);
      inFragments_ = true;
      fragmentsCompressed_ = rsv1;
      fragmentsSize_ = 0;
    }
    if (const size_t need = fragmentsSize_ + payload.size(); need > fragments_.capacity()) {
      // Doubling, in place, but never past the cap: a message at the cap holds no more.
      fragments_.resize(std::max(need, std::min(fragments_.capacity() * 2, maxMessage_)));
    }
    if (!payload.empty())
      std::memcpy(fragments_.data() + fragmentsSize_, payload.data(), payload.size());
    fragmentsSize_ += payload.size();
    if (h.fin) {
      inFragments_ = false;
      return finishMessage(std::string_view(fragments_.data(), fragmentsSize_),
                           fragmentsCompressed_);
    }
  }
}

Result<ReadEvent> MessageReader::finishMessage(std::string_view payload, bool compressed) {
  ReadEvent ev;
  ev.kind = ReadEvent::Kind::kMessage;
  if (!compressed) {
    ev.payload = payload;
    return ev;
  }
  auto inflated = inflater_.inflateMessage(payload, maxMessage_, kTooBig);
  if (!inflated)
    return inflated.error();
  ev.payload = *inflated;
  return ev;
}

Result<ReadEvent> MessageReader::control(Opcode opcode, std::string_view payload) {
  ReadEvent ev;
  if (opcode == Opcode::kPing) {
    ev.kind = ReadEvent::Kind::kPing;
    ev.payload = payload;
    return ev;
  }
  // RFC 6455 §5.5.1: no payload, or a status code and a UTF-8 reason.
  ev.kind = ReadEvent::Kind::kClose;
  if (payload.empty())
    return ev;
  if (payload.size() == 1)
    return violation("close frame with a one-byte payload");
  const auto code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                          static_cast<uint8_t>(payload[1]));
  if (!isValidReceivedCloseCode(code))
    return violation("invalid close code");
  ev.payload = payload.substr(2);
  if (!text::isValidUtf8(ev.payload))
    return violation("invalid UTF-8 in close reason");
  ev.closeCode = code;
  return ev;
}

}  // namespace mdp::websocket
