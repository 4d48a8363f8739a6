#pragma once
// A TLS client connection on OpenSSL, run over any Conn (usually a SocketConn). The
// server's certificate chain is verified against the system's trusted roots (the
// SSL_CERT_FILE and SSL_CERT_DIR environment variables, when set, name other roots) and
// must be valid for the server name; the name is also sent as SNI unless it is an IP
// address. A TlsConfig adds trusted certificates to those roots and a client certificate.
// Deadlines work as on the Conn underneath: every read and write the TLS layer makes
// passes the caller's deadline down. Knows nothing of the protocol spoken inside.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcp.h"

// OpenSSL's own types, so that users of this header need not include OpenSSL.
struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;

namespace mdp::net {

// What a client adds to the TLS defaults, loaded once from PEM files and then read only
// (safe to share between threads): certificates trusted in addition to the roots in use,
// and a client certificate with its key, presented when a server asks for one. Loading
// reads each file once, at most 1 MiB of it, and never asks for a passphrase.
class TlsConfig {
 public:
  TlsConfig() = default;
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // Adds every PEM certificate in the file to the trusted ones, and only when every PEM
  // block in it is one. Returns an Error whose text is the reason alone: "open: no such
  // file or directory" (the system's words), "no PEM certificate in the file", "PEM block 3
  // is not a certificate" (counting from 1: another kind of block, or a broken one).
  Status addTrustedFile(const std::string& path);
  // Takes the first PEM certificate of the file as the client certificate and any that
  // follow as its chain. Errors as above.
  Status setClientCertificate(const std::string& path);
  // Takes the PEM private key of the file. Requires: setClientCertificate succeeded.
  // Errors: as above, "no PEM private key in the file", "the key is encrypted", "the key
  // does not match the certificate".
  Status setClientKey(const std::string& path);

  // True when it adds nothing: no trusted certificate and no client certificate.
  bool empty() const { return trusted_.empty() && cert_ == nullptr; }

  // Adds the trusted certificates to the store of `ctx` (after its roots are loaded) and
  // sets the client certificate, its chain and its key. Returns an Error with OpenSSL's
  // reason when the context refuses one of them.
  Status applyTo(ssl_ctx_st* ctx) const;
  // The same for a context handed over untyped, as libcurl hands its SSL_CTX to the
  // CURLOPT_SSL_CTX_FUNCTION hook.
  Status applyTo(void* sslCtx) const { return applyTo(static_cast<ssl_ctx_st*>(sslCtx)); }

  // Builds, on the first call, the client context that every tlsClient() connection made
  // with this configuration shares: the roots in use at that moment (SSL_CERT_FILE and
  // SSL_CERT_DIR read then) with the additions applied, so that the root bundle is loaded
  // once and not per connection. Later calls return the same outcome, failure included
  // (the text tlsClient() would give). Call it after the last change to the configuration;
  // safe from several threads. The context lives as long as the configuration.
  Status prepareClientContext() const;
  // That context once prepared; null before, or when preparing it failed.
  ssl_ctx_st* clientContext() const { return context_; }
  // True once that context is prepared and its root file (SSL_CERT_FILE, else the system's
  // bundle) loaded, with at least one certificate or CRL in it: the roots another client
  // would get from the same file and directory. False before, after a failure, or when the
  // file was missing, empty or broken (such a client fails on the file; this store holds
  // only the directory's roots and the additions).
  bool rootFileLoaded() const { return context_ != nullptr && rootFileLoaded_; }

  // Makes `sslCtx`, a client context that some other TLS client set up (libcurl hands its
  // SSL_CTX to the CURLOPT_SSL_CTX_FUNCTION hook), verify peers against the store of the
  // prepared context: that very store, one reference more, so the roots are not loaded
  // again. With `acceptPartialChain`, that context alone also accepts a chain that ends at
  // a trusted certificate which is not a root (X509_V_FLAG_PARTIAL_CHAIN on its own verify
  // parameters; the shared store never gets the flag). Sets the client certificate, its
  // chain and its key as applyTo() does. Requires: rootFileLoaded(). Returns an Error with
  // OpenSSL's reason when the context refuses one of them.
  Status shareRootsWith(void* sslCtx, bool acceptPartialChain) const;

 private:
  std::vector<x509_st*> trusted_;
  x509_st* cert_ = nullptr;
  std::vector<x509_st*> chain_;
  evp_pkey_st* key_ = nullptr;
  mutable std::once_flag contextOnce_;
  mutable ssl_ctx_st* context_ = nullptr;  // set once prepared, unless that failed
  mutable std::optional<Error> contextError_;
  mutable bool rootFileLoaded_ = false;

  // Sets the client certificate, its chain and its key on `ctx`, when there is one.
  Status applyClientCertificate(ssl_ctx_st* ctx) const;
};

class TlsConn final : public Conn {
 public:
  // Lets go of the connection without a word: no close_notify, no wait; the connection
  // underneath is closed. Only close() says goodbye.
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
                                                    Deadline, const TlsConfig*);
  TlsConn(std::unique_ptr<Conn> inner, std::unique_ptr<State> state);

  std::unique_ptr<Conn> inner_;
  std::unique_ptr<State> state_;
  bool closed_ = false;
};

// Runs the client handshake over `inner` for `serverName` (a host name or IP address,
// without port or brackets), all of it bound by `deadline`, with `config` (may be null)
// added to the defaults. With a config the connection uses its shared client context
// (prepareClientContext(), built here when not yet); without one, a context of its own.
// No session is resumed: every handshake is a full one. Returns the TLS connection,
// or an Error: the transport's own error ("read tcp …: i/o timeout", "EOF"), a
// verification failure ("tls: failed to verify certificate: x509: certificate signed by
// unknown authority", "… x509: certificate is not valid for NAME"), or "tls: " and
// OpenSSL's reason for other failures (a server that wants a client certificate and got
// none may only say so at the first read: "tls: tlsv13 alert certificate required"). An
// empty `serverName` is refused before anything is sent ("tls: no server name to verify").
// On failure `inner` has been closed.
Result<std::unique_ptr<TlsConn>> tlsClient(std::unique_ptr<Conn> inner, std::string_view serverName,
                                           Deadline deadline, const TlsConfig* config = nullptr);

// The text of a failed certificate check, for every TLS client of the tool (tlsClient and
// the HTTP client's): "tls: failed to verify certificate: " and the reason for OpenSSL's
// verify result `code`: "x509: certificate signed by unknown authority", "x509:
// certificate has expired or is not yet valid", "x509: certificate is not valid for HOST"
// (`host` is the name or address the client asked for), else "x509: " and OpenSSL's words.
std::string certificateErrorText(long code, std::string_view host);

// The same text for a certificate that is not valid for `host`, for a client that learns
// of the mismatch some other way than by OpenSSL's verify result.
std::string certificateHostMismatchText(std::string_view host);

// The version of OpenSSL in use at run time (not the one built against), e.g. "3.0.17".
std::string_view opensslRuntimeVersion();

}  // namespace mdp::net
