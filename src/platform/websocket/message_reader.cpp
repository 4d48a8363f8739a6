#include "platform/websocket/message_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/websocket/frame.h"

namespace mdp::websocket {
namespace {

Error violation(const char* what) {
  return Error(std::string("websocket: ") + what, ErrorKind::kProtocol);
}

}  // namespace

MessageReader::MessageReader(bool compression, size_t initialBuffer, size_t maxMessage)
    : compression_(compression),
      buf_(new char[std::max<size_t>(initialBuffer, 16)]),
      cap_(std::max<size_t>(initialBuffer, 16)),
      initialCap_(cap_),
      minRead_(std::min(kMinRead, cap_)),
      maxMessage_(maxMessage) {}

std::span<char> MessageReader::spaceForRead() {
  if (begin_ == end_)
    begin_ = end_ = 0;
  shrinkBuffer();
  if (cap_ - end_ < minRead_) {
    if (begin_ > 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (cap_ - end_ < minRead_) {
      // Full of received bytes: double. The size follows the data, never a header.
      const size_t newCap = cap_ * 2;
      std::unique_ptr<char[]> bigger(new char[newCap]);
      std::memcpy(bigger.get(), buf_.get(), end_);
      buf_ = std::move(bigger);
      cap_ = newCap;
    }
  }
  return std::span<char>(buf_.get() + end_, cap_ - end_);
}

void MessageReader::shrinkBuffer() {
  if (cap_ > initialCap_ && end_ - begin_ + minRead_ <= initialCap_) {
    // A large message made the buffer grow and has been consumed: give the memory back.
    std::unique_ptr<char[]> smaller(new char[initialCap_]);
    std::memcpy(smaller.get(), buf_.get() + begin_, end_ - begin_);
    buf_ = std::move(smaller);
    cap_ = initialCap_;
    end_ -= begin_;
    begin_ = 0;
  }
}

void MessageReader::releaseSpare() {
  shrinkBuffer();
  if (!inFragments_ && fragments_.capacity() > initialCap_)
    std::string().swap(fragments_);
  inflater_.releaseSpare();
}

void MessageReader::commit(size_t n) {
  end_ += std::min(n, cap_ - end_);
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
    std::string().swap(fragments_);  // the last fragmented message was large
  }
  for (;;) {
    const size_t avail = end_ - begin_;
    if (avail < 2)
      return ReadEvent{};
    const char* p = buf_.get() + begin_;
    const FrameHeader start =
        peekFrameStart(static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]));

    // Everything the first two bytes can tell is checked before waiting for the rest.
    const bool rsv1 = (start.rsv & 0x4) != 0;
    if ((start.rsv & 0x3) != 0)
      return violation("unexpected reserved bits set");
    if (!isKnownOpcode(start.opcode))
      return violation("unknown opcode");
    if (start.masked)
      return violation("masked frame from server");
    if (isControl(start.opcode)) {
      if (!start.fin)
        return violation("fragmented control frame");
      if (start.payloadLength > kMaxControlPayload)
        return violation("control frame length > 125");
      if (rsv1)
        return violation("unexpected reserved bits set");
    } else if (rsv1 && (!compression_ || start.opcode == 0)) {
      return violation("unexpected reserved bits set");
    }
    if (start.opcode == 0 && !inFragments_) {
      return violation("continuation frame without a message to continue");
    }
    if ((start.opcode == 1 || start.opcode == 2) && inFragments_) {
      return violation("data frame inside a fragmented message");
    }

    auto header = parseFrameHeader(std::string_view(p, avail));
    if (!header)
      return header.error();
    if (!*header)
      return ReadEvent{};
    const FrameHeader& h = **header;
    if (!isControl(h.opcode)) {
      // The cap is checked on the announced length, before any of the payload is kept.
      const uint64_t before = h.opcode == 0 ? fragments_.size() : 0;
      if (h.payloadLength > maxMessage_ - before)
        return Error(std::string(kTooBig), ErrorKind::kProtocol);
    }
    if (avail - h.headerLength < h.payloadLength)
      return ReadEvent{};

    const std::string_view payload(p + h.headerLength, static_cast<size_t>(h.payloadLength));
    begin_ += h.headerLength + static_cast<size_t>(h.payloadLength);

    if (isControl(h.opcode)) {
      if (h.opcode == static_cast<uint8_t>(Opcode::kPong))
        continue;
      return control(h.opcode, payload);
    }
    if (h.opcode != 0) {
      if (h.fin)
        return finishMessage(payload, rsv1, h.opcode == 2);
      inFragments_ = true;
      fragmentsCompressed_ = rsv1;
      fragmentsBinary_ = h.opcode == 2;
      fragments_.assign(payload);
      continue;
    }
    if (const size_t need = fragments_.size() + payload.size(); need > fragments_.capacity()) {
      // Doubling, but never past the cap: a message at the cap holds no more than it.
      fragments_.reserve(std::max(need, std::min(fragments_.capacity() * 2, maxMessage_)));
    }
    fragments_.append(payload);
    if (h.fin) {
      inFragments_ = false;
      return finishMessage(fragments_, fragmentsCompressed_, fragmentsBinary_);
    }
  }
}

Result<ReadEvent> MessageReader::finishMessage(std::string_view payload, bool compressed,
                                               bool binary) {
  ReadEvent ev;
  ev.kind = ReadEvent::Kind::kMessage;
  ev.binary = binary;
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

Result<ReadEvent> MessageReader::control(uint8_t opcode, std::string_view payload) {
  ReadEvent ev;
  if (opcode == static_cast<uint8_t>(Opcode::kPing)) {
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
  if (!isValidUtf8(ev.payload))
    return violation("invalid UTF-8 in close reason");
  ev.closeCode = code;
  return ev;
}

}  // namespace mdp::websocket
