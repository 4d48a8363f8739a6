/*
 * Reads a WebSocket feed over one of two paths, chosen in beginCollection(). With a read-ahead,
 * its thread pulls from the connection through the private readMessages(), and the public
 * nextMessage() and nextMessages() only forward to it. Without one, those two calls read conn_
 * themselves, taking buffered messages before they wait on the network. Both ways of ending stop
 * the read-ahead before they touch conn_, which its thread may be reading.
 */
#include "stream/stream_connection.h"

#include <sched.h>

#include <string>

#include "platform/base/version.h"
#include "platform/net/random.h"
#include "platform/net/url.h"
#include "platform/websocket/client.h"

namespace mdp::stream {
namespace {

// Whether the process may run on two CPUs or more, by its affinity mask (which taskset and
// CPU sets narrow); true when the mask cannot be read.
bool mayRunOnTwoCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
    return true;  // a mask past CPU_SETSIZE: a large machine
  return CPU_COUNT(&cpus) >= 2;
}

}  // namespace

StreamConnection::StreamConnection(std::unique_ptr<websocket::Connection> conn)
    : conn_(std::move(conn)) {}

// Defined here, where websocket::Connection is complete, because the header only declares it and
// unique_ptr needs the full type to delete it. ahead_ is declared after conn_, so it is destroyed
// first, while the connection its thread reads still exists.
StreamConnection::~StreamConnection() = default;

MessageSource& StreamConnection::beginCollection(const Clock* clock) {
  if (ahead_ == nullptr) {
    if (mayRunOnTwoCpus()) {
      ReadAhead::Source& source = *this;  // a private base: converted here, where it is known
      ahead_ = std::make_unique<ReadAhead>(source, ReadAhead::kDefaultRingBytes, clock);
    } else {
      clock_ = clock;
    }
  }
  // ahead_ stays set after endCollection(), so later reads still go to the stopped read-ahead and
  // fail instead of falling through to conn_.
  if (ahead_ != nullptr)
    return *ahead_;
  return *this;
}

Result<Message> StreamConnection::nextMessage(Duration readLimit) {
  if (ahead_ != nullptr)
    return ahead_->nextMessage(readLimit);
  std::string_view buffered;
  // A buffered message came with an earlier read, so it keeps the time noted then: if one read
  // brings "a" and "b", both carry that read's time.
  if (conn_->nextBufferedMessage(buffered))
    return Message{buffered, readWallNs_};
  auto message = conn_->readMessage(readLimit);
  if (!message)
    return message.error();
  if (clock_ != nullptr)
    readWallNs_ = clock_->wallNowNs();
  return Message{*message, readWallNs_};
}

Result<size_t> StreamConnection::nextMessages(Duration readLimit, std::span<Message> batch) {
  if (ahead_ != nullptr)
    return ahead_->nextMessages(readLimit, batch);
  if (const size_t count = takeBuffered(batch, 0); count != 0)
    return count;
  auto message = conn_->readMessage(readLimit);
  if (!message)
    return message.error();
  if (clock_ != nullptr)
    readWallNs_ = clock_->wallNowNs();
  // Needs a batch of at least one slot. If the read brought two messages and the batch holds
  // three, the first goes in slot 0, takeBuffered() puts the second in slot 1, and the result is
  // 2.
  batch[0] = Message{*message, readWallNs_};
  return takeBuffered(batch, 1);
}

size_t StreamConnection::takeBuffered(std::span<Message> batch, size_t from) {
  Message* out = batch.data() + from;
  const int64_t readWallNs = readWallNs_;
  return from + conn_->takeBufferedMessages(batch.size() - from, [&](std::string_view text) {
    *out++ = Message{text, readWallNs};
  });
}

void StreamConnection::endCollection() {
  if (ahead_ != nullptr)
    ahead_->stop();
  clock_ = nullptr;
  readWallNs_ = 0;
  conn_->releaseSpare();
}

void StreamConnection::close() {
  if (ahead_ != nullptr)
    ahead_->stop();
  conn_->close();
}

Result<size_t> StreamConnection::readMessages(Duration readLimit,
                                              std::span<std::string_view> batch) {
  auto first = conn_->readMessage(readLimit);
  if (!first)
    return first.error();
  batch[0] = *first;
  std::string_view* out = batch.data() + 1;
  // An empty batch would make size() - 1 wrap around to a huge count.
  return 1 + conn_->takeBufferedMessages(batch.size() - 1,
                                         [&](std::string_view message) { *out++ = message; });
}

bool StreamConnection::messageBuffered() const {
  return conn_->messageBuffered();
}

void StreamConnection::interruptReads() {
  conn_->interruptReads();
}

Result<std::shared_ptr<StreamConnection>> connectWebSocket(std::string_view wsURL,
                                                           std::string_view token,
                                                           const net::TlsConfig* tls,
                                                           const FeedLayout& layout) {
  std::string headerLine;
  if (layout.tokenHeader) {
    // Checked before dialing, since a line break in the token would end the header line early.
    if (holdsControlChar(token))
      return Error("token holds a control character");
    headerLine = layout.tokenHeader->line(token);
  }
  const FeedUrl url = feedUrl(wsURL, layout, token);
  websocket::DialOptions options;
  options.secret = url.token;
  options.userAgent = kProductToken;
  options.tls = tls;
  options.extraHeader = headerLine;
  auto conn = websocket::dial(url.text, options, std::make_unique<net::SystemRandom>());
  if (!conn)
    return conn.error();
  return std::make_shared<StreamConnection>(std::move(*conn));
}

}  // namespace mdp::stream
