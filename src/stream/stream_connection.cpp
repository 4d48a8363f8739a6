#include "stream/stream_connection.h"

#include <sched.h>

#include <string>

#include "platform/base/version.h"
#include "platform/net/random.h"
#include "platform/websocket/client.h"

namespace mdp::stream {

StreamConnection::StreamConnection(std::unique_ptr<websocket::Connection> conn)
    : conn_(std::move(conn)) {}

StreamConnection::~StreamConnection() = default;

void StreamConnection::beginCollection(const Clock* clock, OneShotTimer& period) {
  if (ahead_ != nullptr || !mayRunOnTwoCpus())
    return;
  ReadAhead::Source& source = *this;  // a private base: converted here, where it is known
  ahead_ = std::make_unique<ReadAhead>(source, ReadAhead::kDefaultRingBytes, clock);
  ahead_->endWaitsWith(period);
}

Result<Message> StreamConnection::nextMessage(Duration readLimit) {
  if (ahead_ != nullptr)
    return ahead_->nextMessage(readLimit);
  auto message = conn_->readMessage(readLimit);
  if (!message)
    return message.error();
  return Message{*message, 0};
}

void StreamConnection::endCollection() {
  if (ahead_ != nullptr)
    ahead_->stop();
  conn_->releaseSpare();
}

void StreamConnection::close() {
  if (ahead_ != nullptr)
    ahead_->stop();
  conn_->close();
}

Result<std::string_view> StreamConnection::readMessage(Duration readLimit) {
  return conn_->readMessage(readLimit);
}

bool StreamConnection::messageBuffered() const {
  return conn_->messageBuffered();
}

void StreamConnection::interruptReads() {
  conn_->interruptReads();
}

bool mayRunOnTwoCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
    return true;  // a mask past CPU_SETSIZE: a large machine
  return CPU_COUNT(&cpus) >= 2;
}

Result<std::shared_ptr<StreamConnection>> connectWebSocket(std::string_view wsURL,
                                                           std::string_view token,
                                                           const net::TlsConfig* tls) {
  std::string fullURL(wsURL);
  fullURL += "/ws?token=";
  websocket::DialOptions options;
  options.secret = net::UrlMask{fullURL.size(), token.size()};
  options.userAgent = kProductToken;
  options.tls = tls;
  fullURL += token;
  auto conn = websocket::dial(fullURL, options, std::make_unique<net::SystemRandom>());
  if (!conn)
    return conn.error();
  return std::make_shared<StreamConnection>(std::move(*conn));
}

}  // namespace mdp::stream
