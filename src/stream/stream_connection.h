#pragma once
// The stream connection: the backend's WebSocket tick feed, opened with the run's token
// and read by the collection loop as a MessageSource. It never sends a data message.

#include <memory>
#include <string_view>

#include "platform/base/result.h"
#include "stream/message_source.h"

namespace mdp::websocket {
class Connection;
}
namespace mdp::net {
class TlsConfig;
}

namespace mdp::stream {

class StreamConnection final : public MessageSource {
 public:
  explicit StreamConnection(std::unique_ptr<websocket::Connection> conn);
  ~StreamConnection() override;

  // The next whole message; see MessageSource. Pings, pongs and close frames are
  // handled inside and never returned.
  Result<std::string_view> nextMessage(Duration readLimit) override;
  bool messageReady() const override;
  void releaseMemory() override;
  void interrupt() override;

  // Closes the network connection without a WebSocket close frame (over wss the TLS
  // close_notify goes first). Safe to call more than once.
  void close();

 private:
  std::unique_ptr<websocket::Connection> conn_;
};

// Opens the feed at wsURL + "/ws?token=" + token, joined as text (nothing escaped or
// trimmed), with a 5-second limit on the whole handshake. Returns the open connection,
// or the error whose text the run's fatal line carries ("malformed ws or wss URL",
// "websocket: bad handshake", a network error, …). No error text contains the token.
// Prints nothing. `tls` (may be null) adds trusted certificates and a client certificate
// for wss.
Result<std::shared_ptr<StreamConnection>> connectWebSocket(std::string_view wsURL,
                                                           std::string_view token,
                                                           const net::TlsConfig* tls = nullptr);

}  // namespace mdp::stream
