#pragma once
// Where the collection loop gets its messages: the feed, in the loop's own terms. The
// stream connection adapts to it; tests use a scripted source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::stream {

// One whole message of the feed (text or binary alike).
struct Message {
  std::string_view text;
  // When it was read from the network, by the wall clock; 0 when the source does not
  // know (the caller then reads the clock itself).
  int64_t readWallNs = 0;
};

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The next whole message. When no whole message is buffered the call waits at most
  // `readLimit` from the moment it starts waiting. Returns an Error when the wait runs
  // out, the peer closes or breaks the protocol; after a failure every later call fails at
  // once with the same Error. The text stays valid until the next call.
  virtual Result<Message> nextMessage(Duration readLimit) = 0;

  // The next messages, in order, into `batch` (one slot at least): the first as
  // nextMessage() gives it, waiting if need be, then those that follow it at once, with
  // no wait, until the batch is full. Returns how many, or the Error the first one met
  // (a failure after some messages waits for the next call). The texts stay valid until
  // the next call of either. A batch costs one call where a message a call would cost one
  // each; by default it holds one message.
  virtual Result<size_t> nextMessages(Duration readLimit, std::span<Message> batch) {
    Result<Message> message = nextMessage(readLimit);
    if (!message)
      return message.error();
    batch[0] = *message;
    return size_t{1};
  }
};

}  // namespace mdp::stream
