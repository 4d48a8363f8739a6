#pragma once
// An HTTP/1.1 and HTTPS (HTTP/2 when the server selects it) client on libcurl, for a few
// small request/response exchanges with one backend. This is the only file that includes
// libcurl. It knows nothing of what the bodies mean.
//
// What goes on the wire, in this order: the request line; "Host" with the URL's host and
// port as written; "User-Agent: mdp-e2e/<version>"; "Content-Length" for a request with a
// body (never chunked); the caller's headers in the caller's order; "Referer" on a followed
// redirect; "Accept-Encoding: gzip". No Accept, Connection, Expect or cookie header.
//
// Behaviour:
// - Only http and https, for the first request and every redirect target; any other scheme
//   fails with `unsupported protocol scheme "x"` before anything is sent.
// - gzip bodies (Content-Encoding: gzip) are decoded here as they stream.
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed here, at most 10 per
//   call: 301/302/303 turn into a GET without a body (HEAD stays HEAD), 307/308 repeat the
//   method and body. The Referer is the previous URL without its user part, and none when
//   going from https to http. A redirect without Location is the final response.
//   A request body stays with its origin (scheme, host and port): a 307/308 that would
//   repeat it to another fails the call with `Op "URL": redirect to another origin
//   refused` (the first request's URL), and nothing is sent there. The user part of the
//   URL is never carried to a redirect's target: it has only what its Location wrote.
// - Proxies by ProxySettings (proxy.h); libcurl's own reading of the environment is off.
// - TLS peers are checked against the system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when
//   those are set (ClientConfig::fromEnvironment), plus the certificates that
//   ClientConfig::tls trusts; its client certificate is presented when a server asks. The
//   roots are those of ClientConfig::tls's shared client context (loaded once for the
//   process, prepared here when not yet), except towards an HTTPS proxy or when their root
//   file did not load: then libcurl loads its own for each connection, as it always did.
// - Connections are kept and reused by later calls to the same scheme, host and port.
//
// Error texts: `Get "URL": cause`, `Post "URL": cause` (the operation word is the first
// request's method with only its first letter in capitals), or `parse "URL": reason`; the
// URL is quoted and a password in its user part shown as "***". The cause is in the usual
// network-layer words ("dial tcp 127.0.0.1:8080: connect: connection refused"); a failed
// certificate check in the words of every TLS client here (net::certificateErrorText,
// "tls: failed to verify certificate: x509: certificate is not valid for HOST"). Errors met
// while the final response's body is read carry no URL: the decoder's text ("gzip: invalid
// header", "unexpected EOF") or, when the time limit runs out there,
// "context deadline exceeded (Client.Timeout or context cancellation while reading body)".
//
// Not thread-safe: one call at a time. Requires globalInit() first.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/http/proxy.h"
#include "platform/net/tls.h"

namespace mdp::http {

// Sets libcurl up for the process. Call once, before any other thread exists and before
// the first Client is made.
void globalInit();

// The version of libcurl in use at run time (not the one built against), e.g. "7.88.1".
std::string_view libcurlRuntimeVersion();

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // "GET", "POST", "HEAD", ...
  std::string url;
  std::vector<Header> headers;  // sent in this order, after Content-Length
  std::string body;             // sent with Content-Length; for GET and HEAD leave empty
  // The limit for the whole call: connecting, redirects, headers and the body up to its
  // end. Zero means none.
  Duration timeout{0};
  // When true, a final response whose status is not 2xx fails the call with
  // `Op "URL": unexpected status 401 Unauthorized` (the code alone when no reason phrase
  // came, as over HTTP/2), and its body is not read.
  bool requireSuccessStatus = false;
  // The most body bytes, after decoding, that the sink may be given. A body that goes past
  // it fails the call with `Op "URL": response body too large` as soon as it does (a gzip
  // body stops inflating there). Zero means no limit.
  uint64_t maxBodyBytes = 0;
};

struct Response {
  int status = 0;
  std::string reason;    // as received; empty over HTTP/2
  std::string finalUrl;  // the URL of the request that got this response
};

// Receives the final response's (decoded) body in pieces as it arrives; returns false when
// it needs no more, which ends the call successfully without reading the rest.
using BodySink = std::function<bool(std::string_view chunk)>;

struct ClientConfig {
  ProxySettings proxies;
  std::string caFile;  // SSL_CERT_FILE; empty for the system's bundle
  std::string caDir;   // SSL_CERT_DIR; empty for the system's directory
  // Trusted certificates added to those roots, and a client certificate, and the shared
  // store of roots; may be null (libcurl then loads its own roots for each connection).
  std::shared_ptr<const net::TlsConfig> tls;
  Duration connectTimeout = std::chrono::seconds(30);

  // Proxy and certificate settings from the process environment.
  static ClientConfig fromEnvironment();
};

class Client {
 public:
  explicit Client(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request`, follows redirects, and streams the final response's body into `sink`.
  // Returns the final response once its body has ended (or the sink wanted no more), or
  // an Error in the forms above.
  Result<Response> send(const Request& request, const BodySink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mdp::http
