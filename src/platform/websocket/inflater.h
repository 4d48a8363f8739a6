#pragma once
// Inflation of permessage-deflate messages (RFC 7692) negotiated without context
// takeover: every message is a raw DEFLATE stream of its own, inflated after the
// four bytes 00 00 FF FF that the sender removed (RFC 7692 §7.2.2) are put back. The
// output buffer grows as output is produced, up to the caller's limit.

#include <memory>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::websocket {

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one whole compressed message of at most `maxOutput` bytes. Returns the
  // message, valid until the next call, or an Error ("websocket: invalid compressed data",
  // ErrorKind::kProtocol); once the output passes `maxOutput`, inflation stops and the
  // Error is `tooBig` (ErrorKind::kProtocol).
  Result<std::string_view> inflateMessage(std::string_view compressed, size_t maxOutput,
                                          std::string_view tooBig);

  // Gives back an output buffer that a large message made grow; invalidates the last view.
  void releaseSpare();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mdp::websocket
