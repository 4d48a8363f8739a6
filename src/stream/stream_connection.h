#pragma once
// The stream connection: the backend's WebSocket tick feed, opened with the run's token
// and read by the collection loop as a MessageSource, directly or through a read-ahead
// thread (read_ahead.h) when the process may run on two CPUs or more. It never sends a
// data message.

#include <memory>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "stream/feed_layout.h"
#include "stream/message_source.h"
#include "stream/read_ahead.h"

namespace mdp::websocket {
class Connection;
}
namespace mdp::net {
class TlsConfig;
}

namespace mdp::stream {

class StreamConnection final : public MessageSource, private ReadAhead::Source {
 public:
  explicit StreamConnection(std::unique_ptr<websocket::Connection> conn);
  ~StreamConnection() override;

  // Readies the connection for the collection loop and returns what the loop reads, valid
  // until endCollection(). When the process may run on two CPUs or more (its affinity
  // mask, which `taskset` narrows, holds two), that is a read-ahead thread's output: the
  // thread reads the feed from the first nextMessage() on. On one CPU that thread would
  // only add switches, and the loop reads the connection itself. Either way a wait for the
  // next message ends when the read of the connection it stands for ends: with a message,
  // or at that read's own limit. With a `clock` (which must outlive the collection) each
  // message carries the wall time noted after the read of the connection that brought it:
  // once per network read for all the messages it brought, on either path. Without one a
  // message carries no time.
  MessageSource& beginCollection(const Clock* clock);

  // The next whole message; see MessageSource. Pings, pongs and close frames are
  // handled inside and never returned. Between beginCollection() and endCollection(),
  // the same as reading what beginCollection() returned.
  Result<Message> nextMessage(Duration readLimit) override;
  Result<size_t> nextMessages(Duration readLimit, std::span<Message> batch) override;

  // Ends the collection: stops the read-ahead thread (which drops what it read ahead;
  // later reads fail), and gives back the memory that a large message made the
  // connection's buffers grow to. Views returned before become invalid.
  void endCollection();

  // Closes the network connection without a WebSocket close frame (over wss the TLS
  // close_notify goes first). Safe to call more than once; ends the collection first.
  void close();

 private:
  // ReadAhead::Source: the connection as the read-ahead thread reads it.
  Result<size_t> readMessages(Duration readLimit, std::span<std::string_view> batch) override;
  bool messageBuffered() const override;
  void interruptReads() override;
  // Fills `batch` from slot `from` on with the messages buffered whole, read at the time
  // last noted; returns the slots filled in all.
  size_t takeBuffered(std::span<Message> batch, size_t from);

  std::unique_ptr<websocket::Connection> conn_;
  std::unique_ptr<ReadAhead> ahead_;
  // Read directly: the clock of the collection, and the time noted after the last read of
  // the connection that was not answered from its buffer.
  const Clock* clock_ = nullptr;
  int64_t readWallNs_ = 0;
};

// Opens the feed at feedUrl(wsURL, layout, token) (by default wsURL + "/ws?token=" + token,
// joined as text, nothing trimmed, the token escaped only where a query cannot hold its
// bytes as they are or they would end the parameter), with a 5-second limit on the whole
// handshake; with layout.tokenHeader the upgrade request carries that header line with the
// token in it. Returns the open connection, or the error whose text the run's fatal line
// carries ("malformed ws or wss URL", "websocket: bad handshake", a network error, …, and
// "token holds a control character" for a token a header line cannot carry, before
// anything is sent). No error text contains the token. Prints nothing. `tls` (may be null)
// adds trusted certificates and a client certificate for wss.
Result<std::shared_ptr<StreamConnection>> connectWebSocket(std::string_view wsURL,
                                                           std::string_view token,
                                                           const net::TlsConfig* tls = nullptr,
                                                           const FeedLayout& layout = {});

}  // namespace mdp::stream
