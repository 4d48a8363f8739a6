#pragma once
// A client-side WebSocket connection (RFC 6455) over TCP for ws URLs or TLS for wss.
// It opens with the handshake of handshake.h, reads whole messages, answers pings and
// close frames itself, and closes without a close frame. It never sends data messages,
// offers no subprotocol or extension and uses no proxy. Not thread-safe; one owner.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/net/random.h"
#include "platform/net/tcp.h"
#include "platform/net/tls.h"
#include "platform/net/url.h"
#include "platform/websocket/frame.h"
#include "platform/websocket/message_reader.h"

namespace mdp::websocket {

struct DialOptions {
  // One limit over the connect, the TLS handshake, the request and the response.
  Duration handshakeTimeout = std::chrono::seconds(5);
  // The bytes of the URL that error texts must not show (the token).
  net::UrlMask secret;
  // The User-Agent header.
  std::string_view userAgent;
  // One more header line for the upgrade request ("Name: value" without CR LF; see
  // upgradeRequest), or empty for none. It may hold a secret: no error text shows it.
  std::string_view extraHeader;
  // Trusted certificates and a client certificate added for wss; null for none. Must
  // outlive the dial.
  const net::TlsConfig* tls = nullptr;
};

class Connection {
 public:
  // Takes over a connection whose handshake is done. `leftover`: bytes that arrived
  // after the response head. `random` supplies the masks of the frames the client sends.
  Connection(std::unique_ptr<net::Conn> conn, bool compression, std::string_view leftover,
             std::unique_ptr<net::RandomSource> random);

  // The next whole message (text or binary). When no whole message is buffered, waits for
  // bytes at most `readLimit` from the moment the wait starts; buffered messages are
  // returned with no system call. Pings are answered with a pong carrying the same data
  // (1 s write limit), pongs are ignored, and a close frame is answered with a close
  // frame carrying the same code and no reason, after which the read fails with
  // "websocket: close CODE …". A protocol violation is answered with a close frame of
  // status 1002 and the read fails with a text that begins "websocket: "; a message over
  // MessageReader::kMaxMessage is answered with status 1009 and fails with
  // "websocket: read limit exceeded". Once a control frame's write has failed (a peer
  // that stopped reading), no other control frame is sent on the connection. Any failure
  // is final: every later call returns the same Error without touching the network.
  // The view stays valid until the next call.
  Result<std::string_view> readMessage(Duration readLimit) {
    std::string_view message;
    if (!failed_ && reader_.nextPlainMessage(message))
      return message;
    return readMessageSlow(readLimit);
  }

  // Whether readMessage() would return a message now, without reading or writing.
  bool messageBuffered() const { return !failed_ && reader_.plainMessageBuffered(); }

  // The next message when it is buffered whole in a plain frame (final, unfragmented,
  // uncompressed): sets `message` and returns true, reading and writing nothing. False,
  // consuming nothing, for anything else; readMessage() then handles it. Views returned
  // before, by either call, stay valid: only readMessage() reads or moves the buffer.
  bool nextBufferedMessage(std::string_view& message) {
    return !failed_ && reader_.nextPlainMessage(message);
  }

  // The messages that nextBufferedMessage() would return one after another, at most `max`
  // of them, in one pass: calls `take(message)` for each and returns how many (0 when the
  // next one is not buffered whole in a plain frame, or after a failure). Reads and writes
  // nothing; the views stay valid as nextBufferedMessage()'s do.
  template <class Take>
  size_t takeBufferedMessages(size_t max, Take&& take) {
    return failed_ ? 0 : reader_.takePlainMessages(max, take);
  }

  // Gives back memory held only for messages already returned; invalidates their views.
  void releaseSpare() { reader_.releaseSpare(); }

  // Closes the network connection without a close frame (over TLS, close_notify first).
  void close();

  // Ends reading from another thread: a readMessage() waiting for bytes returns soon with
  // an error, as does every later one. Sends nothing. Not together with close().
  void interruptReads() { conn_->interruptReads(); }

 private:
  Result<std::string_view> readMessageSlow(Duration readLimit);
  Status sendControl(Opcode opcode, std::string_view payload);

  std::unique_ptr<net::Conn> conn_;
  MessageReader reader_;
  std::unique_ptr<net::RandomSource> random_;
  std::optional<Error> failed_;
  std::optional<Error> writeFailed_;  // a control frame's write failed: none may follow
};

// Where a ws or wss URL leads: TLS or not, the "host:port" to dial (port 80 for ws and
// 443 for wss when the URL gives none) and the name TLS sends and verifies (the host
// without port or brackets).
struct Endpoint {
  bool tls = false;
  std::string address;
  std::string serverName;
};

// The endpoint of a parsed URL, or "malformed ws or wss URL" for a scheme other than
// ws or wss (compared without regard to case), a URL with user information or a wss
// URL with an empty host (TLS has no name to verify).
Result<Endpoint> endpointFor(const net::Url& url);

// Opens a connection to `url` (ws or wss; the scheme compared without regard to case).
// Returns the open connection or an Error: the URL parser's text (with the secret
// masked); "malformed ws or wss URL" for another scheme or a URL with user information,
// before anything is sent; the network or TLS layer's text (connect refused, lookup
// failure, "i/o timeout" when the handshake limit passes, "EOF" / "unexpected EOF" when
// the server closes before its answer is complete); the random source's error; or the
// handshake checks' "websocket: bad handshake" and "websocket: invalid compression
// negotiation". On failure the network connection has been closed.
Result<std::unique_ptr<Connection>> dial(std::string_view url, const DialOptions& options,
                                         std::unique_ptr<net::RandomSource> random);

}  // namespace mdp::websocket
