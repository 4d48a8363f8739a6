#pragma once
// Where the collection loop gets its messages: the feed, in the loop's own terms. The
// WebSocket connection adapts to it; tests use a scripted source.

#include <cstdint>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::stream {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The next whole message (text or binary alike). When no whole message is buffered the
  // call waits at most `readLimit` from the moment it starts waiting. Returns an Error when
  // the wait runs out, the peer closes or breaks the protocol; after a failure every later
  // call fails at once with the same Error. The view stays valid until the next call.
  virtual Result<std::string_view> nextMessage(Duration readLimit) = 0;

  // True only when the next nextMessage() returns a message at once, without waiting or
  // any I/O. False is always a safe answer.
  virtual bool messageReady() const { return false; }

  // When the message last returned was read from the network, by the wall clock; 0 when
  // the source does not know (the caller then reads the clock itself).
  virtual int64_t readWallNs() const { return 0; }

  // Gives back memory held for messages already returned (a buffer that one large
  // message made grow). Views returned before become invalid.
  virtual void releaseMemory() {}

  // Called from another thread while nextMessage() may be waiting: makes that call return
  // soon, with an Error, and every later call fail. The only call that may come from
  // another thread. A source whose calls never wait may leave it as it is.
  virtual void interrupt() {}
};

}  // namespace mdp::stream
