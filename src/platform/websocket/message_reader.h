#pragma once
// The client side of RFC 6455 reading, without I/O: bytes from the server go in, whole
// messages and the control frames the client must answer come out. Frames of a
// fragmented message are joined and, when permessage-deflate was negotiated, compressed
// messages are inflated. Every protocol violation a client must reject is an Error.
//
// Bytes are kept in one buffer that the caller reads into directly (spaceForRead, then
// commit). A message that lies whole in the buffer is returned as a view into it, with
// no copy. The buffer grows only when it is full of bytes that have arrived, never
// because a frame header announces a large payload, so a peer cannot make it allocate
// ahead of the data. A message may hold at most maxMessage bytes, counted after inflation
// and over all its fragments; a frame that would take it past that fails the read before
// its payload is buffered, and inflation stops as soon as its output passes the cap.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_buffer.h"
#include "platform/base/result.h"
#include "platform/websocket/frame.h"
#include "platform/websocket/inflater.h"

namespace mdp::websocket {

struct ReadEvent {
  enum class Kind {
    kNeedMore,  // no whole message or control frame is buffered: read more bytes
    kMessage,   // a whole data message (text or binary) in `payload`
    kPing,      // a ping; `payload` is its application data, to be echoed in a pong
    kClose,     // a valid close frame; the code, when it had one, and the reason
  };
  Kind kind = Kind::kNeedMore;
  std::string_view payload;           // message, ping data or close reason; valid until next call
  std::optional<uint16_t> closeCode;  // kClose: absent when the frame had no payload
};

class MessageReader {
 public:
  // A read takes as much as the buffer has free, so this is also the largest read. On a
  // fast feed over a short round trip (loopback, one data centre) the kernel sizes the
  // receive window by what the reader takes in a round trip, so larger reads let the
  // sender keep going. The buffer is not cleared: its pages become resident only as bytes
  // arrive in them.
  static constexpr size_t kInitialBuffer = size_t{4} << 20;
  static constexpr size_t kMinRead = 16 * 1024;
  static constexpr size_t kMaxMessage = size_t{64} << 20;
  // The Error text of a message over the cap; the client answers it with status 1009.
  static constexpr std::string_view kTooBig = "websocket: read limit exceeded";

  // `compression`: whether the handshake accepted permessage-deflate; without it a
  // frame with RSV1 set is a violation.
  explicit MessageReader(bool compression, size_t initialBuffer = kInitialBuffer,
                         size_t maxMessage = kMaxMessage);

  // Writable space at the end of the buffer, at least kMinRead bytes (or as much as the
  // initial buffer when it is smaller). Invalidates views returned before.
  std::span<char> spaceForRead();
  // Adds the first `n` bytes of the last spaceForRead() as received.
  void commit(size_t n);
  // Convenience for tests and for bytes that arrived elsewhere: copies `bytes` in.
  void feed(std::string_view bytes);

  // The next event from the buffered bytes; kNeedMore when more bytes are needed. A
  // violation of RFC 6455 is an Error (ErrorKind::kProtocol) whose text begins
  // "websocket: "; the reader must not be used after that. A message over the cap is
  // the Error kTooBig (ErrorKind::kProtocol).
  Result<ReadEvent> next();

  // The hot path, inline: when the next frame is a whole, final, unfragmented text or
  // binary frame without reserved bits, within the cap, takes it, sets `message` to its
  // payload and returns true. Returns false, consuming nothing, for anything else; next()
  // then handles it.
  bool nextPlainMessage(std::string_view& message) {
    size_t headerLength = 0;
    size_t length = 0;
    if (inFragments_ ||
        !plainFrameAt(buf_.data() + begin_, end_ - begin_, maxMessage_, headerLength, length))
      return false;
    message = std::string_view(buf_.data() + begin_ + headerLength, length);
    begin_ += headerLength + length;
    return true;
  }
  // Whether nextPlainMessage() would return a message now.
  bool plainMessageBuffered() const {
    size_t headerLength = 0;
    size_t length = 0;
    return !inFragments_ &&
           plainFrameAt(buf_.data() + begin_, end_ - begin_, maxMessage_, headerLength, length);
  }
  // Takes the messages that nextPlainMessage() would return one after another, at most
  // `max` of them, in one pass over the buffer: calls `take(payload)` for each and
  // returns how many. The payloads stay valid as nextPlainMessage()'s do.
  template <class Take>
  size_t takePlainMessages(size_t max, Take&& take) {
    if (inFragments_)
      return 0;
    // Kept in locals: `take` may store anywhere, so members would be read again each time.
    const char* at = buf_.data() + begin_;
    const char* const end = buf_.data() + end_;
    const size_t maxMessage = maxMessage_;
    size_t n = 0;
    size_t headerLength = 0;
    size_t length = 0;
    while (n < max &&
           plainFrameAt(at, static_cast<size_t>(end - at), maxMessage, headerLength, length)) {
      take(std::string_view(at + headerLength, length));
      at += headerLength + length;
      ++n;
    }
    begin_ = static_cast<size_t>(at - buf_.data());
    return n;
  }

  // Whether bytes of an unfinished frame or message are held (so the end of the stream
  // now would cut a message short).
  bool midMessage() const { return end_ != begin_ || inFragments_; }

  // Gives back memory that a large message made the buffer (or the fragment and inflate
  // buffers) grow to, keeping the bytes not yet consumed. Invalidates views returned before.
  void releaseSpare();

  // Bytes held in the buffer, for tests.
  size_t bufferCapacity() const { return buf_.capacity(); }

 private:
  // Whether the `avail` bytes at `p` start with a whole plain frame (see
  // nextPlainMessage) of at most `maxMessage` bytes, and its header's and payload's
  // lengths. The first byte alone says final, no reserved bits, text or binary: 0x81 or
  // 0x82.
  static bool plainFrameAt(const char* p, size_t avail, size_t maxMessage, size_t& headerLength,
                           size_t& length) {
    FrameHeader h;
    if (decodeFrameHeader(p, avail, h) != HeaderState::kComplete)
      return false;
    if (static_cast<uint8_t>(static_cast<uint8_t>(p[0]) - 0x81) > 1 || h.masked ||
        h.payloadLength > maxMessage || h.payloadLength > avail - h.headerLength)
      return false;
    headerLength = h.headerLength;
    length = static_cast<size_t>(h.payloadLength);
    return true;
  }

  Result<ReadEvent> finishMessage(std::string_view payload, bool compressed);
  Result<ReadEvent> control(Opcode opcode, std::string_view payload);
  void shrinkBuffer();

  bool compression_;
  ByteBuffer buf_;     // grows in place, so a large message needs no second copy
  size_t initialCap_;  // the size the buffer returns to once a large message has gone
  size_t begin_ = 0;   // first byte not yet consumed
  size_t end_ = 0;     // one past the last byte received
  size_t minRead_;
  size_t maxMessage_;

  bool inFragments_ = false;  // a fragmented message has begun and not ended
  bool fragmentsCompressed_ = false;
  ByteBuffer fragments_;      // the payloads of the fragmented message so far,
  size_t fragmentsSize_ = 0;  // in its first fragmentsSize_ bytes
  Inflater inflater_;
};

}  // namespace mdp::websocket
