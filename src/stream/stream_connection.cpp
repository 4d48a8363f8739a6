#include "stream/stream_connection.h"

#include <string>

#include "platform/base/version.h"
#include "platform/net/random.h"
#include "platform/websocket/client.h"

namespace mdp::stream {

StreamConnection::StreamConnection(std::unique_ptr<websocket::Connection> conn)
    : conn_(std::move(conn)) {}

StreamConnection::~StreamConnection() = default;

Result<std::string_view> StreamConnection::nextMessage(Duration readLimit) {
  return conn_->readMessage(readLimit);
}

bool StreamConnection::messageReady() const {
  return conn_->messageBuffered();
}

void StreamConnection::releaseMemory() {
  conn_->releaseSpare();
}

void StreamConnection::interrupt() {
  conn_->interruptReads();
}

void StreamConnection::close() {
  conn_->close();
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
