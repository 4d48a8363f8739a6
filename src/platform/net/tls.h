#pragma once
// A TLS client connection on OpenSSL, run over any Conn (usually a SocketConn). The
// server's certificate chain is verified against the system's trusted roots (the
// SSL_CERT_FILE and SSL_CERT_DIR environment variables, when set, name other roots) and
// must be valid for the server name; the name is also sent as SNI unless it is an IP
// address. Deadlines work as on the Conn underneath: every read and write the TLS layer
// makes passes the caller's deadline down. Knows nothing of the protocol spoken inside.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/tcp.h"

namespace mdp::net {

class TlsConn final : public Conn {
 public:
  ~TlsConn() override;
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  // As Conn::read. Bytes already decrypted are returned without touching the socket.
  // A peer's close_notify, or a clean TCP close between records, reads as kEof "EOF".
  Result<size_t> read(std::span<char> into, Deadline deadline) override;
  Status writeAll(std::string_view bytes, Deadline deadline) override;
  // Sends close_notify (waiting one second at most, without waiting for the peer's),
  // then closes the connection underneath. Safe to call more than once.
  void close() override;
  void interruptReads() override { inner_->interruptReads(); }
  const std::string& description() const override { return inner_->description(); }

  struct State;  // OpenSSL objects and the transport's last error; defined in tls.cpp

 private:
  friend Result<std::unique_ptr<TlsConn>> tlsClient(std::unique_ptr<Conn>, std::string_view,
                                                    Deadline);
  TlsConn(std::unique_ptr<Conn> inner, std::unique_ptr<State> state);

  std::unique_ptr<Conn> inner_;
  std::unique_ptr<State> state_;
  bool closed_ = false;
};

// Runs the client handshake over `inner` for `serverName` (a host name or IP address,
// without port or brackets), all of it bound by `deadline`. Returns the TLS connection,
// or an Error: the transport's own error ("read tcp …: i/o timeout", "EOF"), a
// verification failure ("tls: failed to verify certificate: x509: certificate signed by
// unknown authority", "… x509: certificate is not valid for NAME"), or "tls: " and
// OpenSSL's reason for other failures. An empty `serverName` is refused before anything is
// sent ("tls: no server name to verify"). On failure `inner` has been closed.
Result<std::unique_ptr<TlsConn>> tlsClient(std::unique_ptr<Conn> inner, std::string_view serverName,
                                           Deadline deadline);

}  // namespace mdp::net
