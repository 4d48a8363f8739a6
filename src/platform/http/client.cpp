#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base/errno_text.h"
#include "platform/base/interrupt.h"
#include "platform/base/version.h"
#include "platform/http/gzip_stream.h"
#include "platform/http/request_head.h"
#include "platform/http/request_url.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/net/url.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
const std::string kNoBody;
constexpr std::string_view kAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kReadingBodyTimeout =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

// A header line's part without the blanks around it and the line end after it.
std::string_view trimSpace(std::string_view s) {
  return text::trimRight(text::trimLeft(s), " \t\r\n");
}

// "GET" → "Get", "POST" → "Post": the word in front of a failed exchange's URL.
std::string operationWord(std::string_view method) {
  std::string out = text::lowerAscii(method);
  if (!out.empty())
    out[0] = text::upperAscii(out[0]);
  return out;
}

// The same scheme, host (letter case aside) and port, a missing port counting as the
// scheme's own.
bool sameOrigin(const net::Url& a, const net::Url& b) {
  return a.scheme == b.scheme && text::equalsIgnoreCase(a.hostname(), b.hostname()) &&
         effectivePort(a) == effectivePort(b);
}

struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str()))
      list = next;
  }
};

// What one transfer (one request and its response) has seen so far.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  uint64_t rawBodyBytes = 0;  // body bytes as received, before any decoding
  // The call's time limit, looked at while a gzip body inflates: one small read can
  // inflate to far more than the limit allows, and libcurl looks only between reads.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool requireSuccessStatus = false;
  bool isHead = false;
  int redirectsSoFar = 0;

  // The response being read (a 1xx one is replaced by the next).
  int status = 0;
  std::string reason;
  std::string location;
  bool gzip = false;

  bool followRedirect = false;    // a redirect to follow: its body is skipped
  bool redirectLimit = false;     // aborted: one redirect too many
  bool finalHeadersDone = false;  // the final response's header block is complete
  bool statusRejected = false;    // aborted: not 2xx and the caller asked for 2xx
  bool sinkDone = false;          // the sink wanted no more
  uint64_t maxBodyBytes = 0;      // the caller's cap on the decoded body; 0 for none
  uint64_t bodyBytes = 0;         // decoded body bytes given to the sink so far
  bool bodyTooLarge = false;      // aborted: the decoded body passed the cap
  bool interrupted = false;       // aborted: a stop was requested (interrupt.h)
  std::optional<Error> bodyError;
  std::unique_ptr<GzipStream> inflater;
  std::string lastAddress;  // the address of the last connection attempt
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (t.finalHeadersDone)
    return n;  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    t.status = 0;
    t.reason.clear();
    t.location.clear();
    t.gzip = false;
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    const size_t sp = rest.find(' ');
    const std::string_view code = trimSpace(rest.substr(0, sp));
    for (char c : code) {
      if (c < '0' || c > '9')
        break;
      t.status = t.status * 10 + (c - '0');
    }
    if (sp != std::string_view::npos)
      t.reason = std::string(trimSpace(rest.substr(sp + 1)));
    return n;
  }
  if (trimSpace(line).empty()) {
    if (t.status >= 100 && t.status < 200)
      return n;
    const bool redirect = (t.status == 301 || t.status == 302 || t.status == 303 ||
                           t.status == 307 || t.status == 308) &&
                          !t.location.empty();
    if (redirect) {
      if (t.redirectsSoFar >= kMaxRedirects) {
        t.redirectLimit = true;
        return 0;
      }
      t.followRedirect = true;
      return n;
    }
    t.finalHeadersDone = true;
    if (t.requireSuccessStatus && (t.status < 200 || t.status > 299)) {
      t.statusRejected = true;
      return 0;
    }
    if (t.gzip && !t.isHead)
      t.inflater = std::make_unique<GzipStream>();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return n;
  const std::string_view name = trimSpace(line.substr(0, colon));
  const std::string_view value = trimSpace(line.substr(colon + 1));
  if (text::equalsIgnoreCase(name, "Location")) {
    t.location = std::string(value);
  } else if (text::equalsIgnoreCase(name, "Content-Encoding")) {
    t.gzip = text::equalsIgnoreCase(value, "gzip");
  }
  return n;
}

// The sink wants no more. When the rest of the body is known to be empty, the transfer
// ends normally and its connection stays open for the next request; otherwise the
// transfer stops here and the connection is closed, the rest unread.
size_t stopReading(Transfer& t, size_t n) {
  t.sinkDone = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && t.rawBodyBytes >= static_cast<uint64_t>(length))
    return n;
  return 0;
}

// Gives `piece` of the decoded body to the sink, unless it takes the body past the cap.
bool deliver(Transfer& t, std::string_view piece) {
  t.bodyBytes += piece.size();
  if (t.maxBodyBytes != 0 && t.bodyBytes > t.maxBodyBytes) {
    t.bodyTooLarge = true;
    return false;
  }
  return (*t.sink)(piece);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.finalHeadersDone)
    return n;  // a redirect's body, skipped
  t.rawBodyBytes += n;
  if (t.sinkDone)
    return n;
  const std::string_view chunk(data, n);
  if (t.inflater) {
    bool timedOut = false;
    const BodySink limited = [&t, &timedOut](std::string_view piece) {
      if (t.deadline && std::chrono::steady_clock::now() >= *t.deadline) {
        timedOut = true;
        return false;
      }
      return deliver(t, piece);
    };
    Result<bool> more = t.inflater->feed(chunk, limited);
    if (t.bodyTooLarge)
      return 0;
    if (timedOut) {
      t.bodyError = Error(std::string(kReadingBodyTimeout), ErrorKind::kTimeout);
      return 0;
    }
    if (!more) {
      t.bodyError = more.error();
      return 0;
    }
    return *more ? n : stopReading(t, n);
  }
  if (deliver(t, chunk))
    return n;
  return t.bodyTooLarge ? 0 : stopReading(t, n);
}

// libcurl calls this about once a second while a transfer waits, and at once when a stop
// signal breaks into its poll on this thread; a stop request aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (!interrupt::requested())
    return 0;
  static_cast<Transfer*>(user)->interrupted = true;
  return 1;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  t.lastAddress = net::socketAddressText(&address->addr, address->addrlen);
  return net::openSocket(address->family, address->socktype, address->protocol);
}

// Adds the configured trusted certificates and client certificate to the TLS context that
// libcurl has set up for a new connection (it loads its roots into that context's store
// after this hook returns).
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  const auto* tls = static_cast<const net::TlsConfig*>(user);
  return tls->applyTo(sslCtx) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Gives the TLS context of a new connection the process's shared store (its roots, the
// trusted certificates) and the client certificate. libcurl, which loads no roots of its
// own here, would accept a chain ending at any trusted certificate: the context keeps that.
CURLcode onSslContextSharedRoots(CURL*, void* sslCtx, void* user) {
  const auto* tls = static_cast<const net::TlsConfig*>(user);
  return tls->shareRootsWith(sslCtx, true) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Whether a new connection of this transfer may verify against the shared store: an https
// URL, a shared store whose roots came from the same file libcurl would load (else libcurl
// loads its own and fails on the file in its words), and no TLS to a proxy, whose checks
// (libcurl's own proxy roots) the hook, called for that connection too, must not change.
bool usesSharedRoots(const ClientConfig& config, const net::Url& url,
                     const std::optional<std::string>& proxy) {
  if (url.scheme != "https" || !config.tls)
    return false;
  if (proxy) {
    const auto p = net::parseUrl(*proxy);
    if (!p || p->scheme == "https")
      return false;
  }
  return config.tls->prepareClientContext() && config.tls->rootFileLoaded();
}

}  // namespace

void globalInit() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::string_view libcurlRuntimeVersion() {
  return curl_version_info(CURLVERSION_NOW)->version;
}

ClientConfig ClientConfig::fromEnvironment() {
  ClientConfig c;
  c.proxies = ProxySettings::fromEnvironment();
  if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0')
    c.caFile = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d != '\0')
    c.caDir = d;
  return c;
}

struct Client::Impl {
  ClientConfig config;
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  // What a call keeps across its requests.
  struct Call {
    const Request& request;
    const BodySink& sink;
    std::string op;  // "Get", "Post": the word in front of the URL in its errors
    bool limited = false;
    SteadyClock::time_point deadline;

    // `Op "URL": cause`, the URL without its password.
    Error failure(std::string_view url, std::string_view cause, ErrorKind kind) const {
      return Error(op + " " + text::quote(net::maskUrlPassword(url)) + ": " + std::string(cause),
                   kind);
    }
  };

  // One request of the call: the current URL, method and body.
  struct Step {
    std::string url;
    net::Url parsed;
    std::string method;
    bool withBody = false;
    std::optional<std::string> referer;
  };

  // Where one request goes: the host in its wire form and the proxy, if any.
  struct Route {
    WireHost host;
    std::optional<std::string> proxy;
  };

  Result<Response> send(const Request& request, const BodySink& sink);

  // Resets the handle and sets it up for the request of `step`, with `t` as the state of
  // its callbacks and `headers` / `proxyHeaders` as its header lists (all three must live
  // until the transfer ends). `remaining` is the time left when the call has a limit.
  void setUpTransfer(const Call& call, const Step& step, const Route& route,
                     std::chrono::milliseconds remaining, Transfer& t, CurlSlist& headers,
                     CurlSlist& proxyHeaders);

  // The request that follows the redirect `t` received for `step`, or the error when its
  // Location cannot be followed.
  Result<Step> redirectStep(const Call& call, const Step& step, const Transfer& t) const;

  // What a finished transfer that is not a redirect to follow comes to: the response, or
  // the error in the words the client's callers see.
  Result<Response> outcome(const Call& call, const Step& step, const Route& route, Transfer& t,
                           CURLcode rc, bool deadlinePassed) const;
  // The error of a transfer that ended inside the final response's body (no URL in it).
  Error bodyError(const Transfer& t, CURLcode rc) const;
  // The error of a transfer that got no final response.
  Error exchangeError(const Call& call, const Step& step, const Route& route, const Transfer& t,
                      CURLcode rc, bool deadlinePassed) const;
};

Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->easy = curl_easy_init();
}

Client::~Client() {
  if (impl_->easy != nullptr)
    curl_easy_cleanup(impl_->easy);
}

Result<Response> Client::send(const Request& request, const BodySink& sink) {
  return impl_->send(request, sink);
}

Result<Response> Client::Impl::send(const Request& request, const BodySink& sink) {
  const Call call{
      request, sink, operationWord(request.method), request.timeout.count() > 0,
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(request.timeout)};

  Step step;
  step.url = request.url;
  step.method = request.method;
  step.withBody = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                  request.method == "PATCH";
  {
    auto parsed = parseRequestUrl(step.url);
    if (!parsed)
      return parsed.error();
    step.parsed = std::move(*parsed);
  }
  if (easy == nullptr)
    return call.failure(step.url, "http client unavailable", ErrorKind::kOther);

  for (int redirects = 0;; ++redirects) {
    const net::Url& url = step.parsed;
    if (url.scheme != "http" && url.scheme != "https") {
      return call.failure(step.url, "unsupported protocol scheme " + text::quote(url.scheme),
                          ErrorKind::kOther);
    }
    if (url.hostname().empty()) {
      return call.failure(step.url, "http: no Host in request URL", ErrorKind::kOther);
    }
    auto host = wireHost(url);
    if (!host)
      return call.failure(step.url, host.error().text(), ErrorKind::kOther);
    auto proxy = proxyFor(config.proxies, url.scheme, host->name, effectivePort(url));
    if (!proxy)
      return call.failure(step.url, proxy.error().text(), ErrorKind::kOther);
    const Route route{std::move(*host), std::move(*proxy)};

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - SteadyClock::now());
    if (call.limited && remaining.count() <= 0) {
      return call.failure(step.url, kAwaitingHeaders, ErrorKind::kTimeout);
    }
    if (interrupt::requested())
      return call.failure(step.url, interrupt::kInterruptedText, ErrorKind::kInterrupted);

    Transfer t;
    t.redirectsSoFar = redirects;
    CurlSlist headers;
    CurlSlist proxyHeaders;
    setUpTransfer(call, step, route, remaining, t, headers, proxyHeaders);
    const CURLcode rc = curl_easy_perform(easy);
    // curl's timer may fire a moment before ours; a few milliseconds of slack.
    const bool deadlinePassed =
        call.limited && SteadyClock::now() + std::chrono::milliseconds(5) >= call.deadline;

    // A redirect is to be followed only when its headers ended the transfer cleanly; any
    // other end (the final response, one redirect too many, a failure) is the outcome.
    if (rc == CURLE_OK && t.followRedirect && !t.finalHeadersDone && !t.redirectLimit) {
      auto next = redirectStep(call, step, t);
      if (!next)
        return next.error();
      step = std::move(*next);
      continue;
    }
    return outcome(call, step, route, t, rc, deadlinePassed);
  }
}

void Client::Impl::setUpTransfer(const Call& call, const Step& step, const Route& route,
                                 std::chrono::milliseconds remaining, Transfer& t,
                                 CurlSlist& headers, CurlSlist& proxyHeaders) {
  const net::Url& url = step.parsed;
  const Request& request = call.request;
  curl_easy_reset(easy);
  errorBuffer[0] = '\0';
  t.easy = easy;
  t.sink = &call.sink;
  if (call.limited)
    t.deadline = call.deadline;
  t.requireSuccessStatus = request.requireSuccessStatus;
  t.maxBodyBytes = request.maxBodyBytes;
  t.isHead = step.method == "HEAD";

  const std::string& body = step.withBody ? request.body : kNoBody;
  for (const std::string& line : requestHeaderLines(HeadParts{
           route.host.hostPort, url, step.withBody, body.size(), request.headers, step.referer})) {
    headers.add(line);
  }
  // The proxy's own list goes out after the request's headers on a proxied http request
  // and alone on the CONNECT of a tunnel to an https URL.
  if (url.scheme == "https")
    proxyHeaders.add(std::string("User-Agent: ") + kProductToken);
  proxyHeaders.add("Proxy-Connection:");

  const std::string wireUrl = transportUrl(step.url, route.host.hostPort);
  curl_easy_setopt(easy, CURLOPT_URL, wireUrl.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy ? route.proxy->c_str() : "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.list);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 15L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
  if (usesSharedRoots(config, url, route.proxy)) {
    // The roots were loaded once for the process (SSL_CERT_FILE and SSL_CERT_DIR read
    // then, as config.caFile and caDir were): libcurl loads none of its own, caches none,
    // and leaves the partial-chain flag off the shared store (the hook puts it on this
    // connection's context instead).
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContextSharedRoots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<net::TlsConfig*>(config.tls.get()));
  } else {
    if (!config.caFile.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.c_str());
    if (!config.caDir.empty())
      curl_easy_setopt(easy, CURLOPT_CAPATH, config.caDir.c_str());
    if (config.tls && !config.tls->empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<net::TlsConfig*>(config.tls.get()));
    }
  }
  long connectMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(config.connectTimeout).count());
  if (call.limited) {
    const long left = std::max(1L, static_cast<long>(remaining.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left);
    connectMs = std::min(connectMs, left);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (step.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (step.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (step.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, step.method.c_str());
    if (step.withBody) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
}

Result<Client::Impl::Step> Client::Impl::redirectStep(const Call& call, const Step& step,
                                                      const Transfer& t) const {
  char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
  if (target == nullptr) {
    return call.failure(step.url, "failed to parse Location header " + text::quote(t.location),
                        ErrorKind::kProtocol);
  }
  Step next;
  next.url = target;
  auto parsed = parseRequestUrl(next.url);
  if (!parsed) {
    return call.failure(
        step.url,
        "failed to parse Location header " + text::quote(t.location) + ": " + parsed.error().text(),
        ErrorKind::kProtocol);
  }
  next.parsed = std::move(*parsed);
  if (t.status == 307 || t.status == 308) {
    next.method = step.method;
    next.withBody = step.withBody;
  } else {
    next.method = step.method == "HEAD" ? "HEAD" : "GET";
    next.withBody = false;
  }
  // A request body (a login's password) is entrusted to one origin: never repeated to
  // another. (The user part of the URL never follows a redirect: the target carries only
  // what its Location wrote.)
  if (next.withBody && !sameOrigin(step.parsed, next.parsed)) {
    return call.failure(call.request.url, "redirect to another origin refused",
                        ErrorKind::kProtocol);
  }
  if (!(step.parsed.scheme == "https" && next.parsed.scheme == "http")) {
    next.referer = urlWithoutUserinfo(step.url);
  }
  return next;
}

Result<Response> Client::Impl::outcome(const Call& call, const Step& step, const Route& route,
                                       Transfer& t, CURLcode rc, bool deadlinePassed) const {
  if (t.interrupted)
    return call.failure(step.url, interrupt::kInterruptedText, ErrorKind::kInterrupted);
  if (t.sinkDone)
    return Response{t.status, t.reason, step.url};
  if (t.redirectLimit) {
    return Error(call.op + " " + text::quote(t.location) + ": stopped after 10 redirects",
                 ErrorKind::kProtocol);
  }
  if (t.statusRejected) {
    std::string status = "unexpected status " + std::to_string(t.status);
    if (!t.reason.empty())
      status += " " + t.reason;
    return call.failure(step.url, status, ErrorKind::kServerReply);
  }
  if (t.bodyTooLarge)
    return call.failure(step.url, "response body too large", ErrorKind::kProtocol);
  if (!t.finalHeadersDone)
    return exchangeError(call, step, route, t, rc, deadlinePassed);
  if (t.bodyError || rc != CURLE_OK)
    return bodyError(t, rc);
  if (t.inflater) {
    if (Status st = t.inflater->finish(); !st)
      return st.error();
  }
  return Response{t.status, t.reason, step.url};
}

Error Client::Impl::bodyError(const Transfer& t, CURLcode rc) const {
  if (t.bodyError)
    return *t.bodyError;
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return Error(std::string(kReadingBodyTimeout), ErrorKind::kTimeout);
  if (rc == CURLE_PARTIAL_FILE)
    return Error("unexpected EOF", ErrorKind::kEof);
  long err = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err);
  if (err != 0)
    return Error("read: " + errnoTextLower(static_cast<int>(err)), ErrorKind::kNetwork);
  return Error(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc), ErrorKind::kNetwork);
}

Error Client::Impl::exchangeError(const Call& call, const Step& step, const Route& route,
                                  const Transfer& t, CURLcode rc, bool deadlinePassed) const {
  const std::string& url = step.url;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (deadlinePassed)
      return call.failure(url, kAwaitingHeaders, ErrorKind::kTimeout);
    return call.failure(url, "dial tcp " + t.lastAddress + ": i/o timeout", ErrorKind::kTimeout);
  }
  const std::string proxyPrefix = route.proxy ? "proxyconnect tcp: " : "";
  long osErrno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return call.failure(url, "dial tcp: lookup " + route.host.name + ": no such host",
                          ErrorKind::kNetwork);
    case CURLE_COULDNT_RESOLVE_PROXY: {
      auto p = parseRequestUrl(*route.proxy);
      return call.failure(
          url,
          proxyPrefix + "dial tcp: lookup " + (p ? p->hostname() : *route.proxy) + ": no such host",
          ErrorKind::kNetwork);
    }
    case CURLE_COULDNT_CONNECT:
      return call.failure(
          url,
          proxyPrefix + "dial tcp " + t.lastAddress + ": connect: " +
              errnoTextLower(static_cast<int>(osErrno != 0 ? osErrno : ECONNREFUSED)),
          ErrorKind::kNetwork);
    case CURLE_PEER_FAILED_VERIFICATION: {
      // libcurl checks the host name itself: a mismatch shows only in its error text
      // ("... does not match target host name 'h'", "no alternative certificate subject
      // name matches target host name 'h'"), not in OpenSSL's verify result.
      if (std::string_view(errorBuffer).find("target host name") != std::string_view::npos) {
        return call.failure(url, net::certificateHostMismatchText(route.host.name),
                            ErrorKind::kNetwork);
      }
      long result = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
      return call.failure(url, net::certificateErrorText(result, route.host.name),
                          ErrorKind::kNetwork);
    }
    case CURLE_SSL_CONNECT_ERROR:
      return call.failure(url, std::string("tls: handshake failure: ") + errorBuffer,
                          ErrorKind::kNetwork);
    case CURLE_GOT_NOTHING:
      return call.failure(url, "EOF", ErrorKind::kEof);
    case CURLE_RECV_ERROR:
      return call.failure(
          url, osErrno != 0 ? "read: " + errnoTextLower(static_cast<int>(osErrno)) : "EOF",
          ErrorKind::kNetwork);
    case CURLE_SEND_ERROR:
      return call.failure(
          url, "write: " + errnoTextLower(static_cast<int>(osErrno != 0 ? osErrno : EPIPE)),
          ErrorKind::kNetwork);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return call.failure(url, "malformed HTTP response", ErrorKind::kProtocol);
    case CURLE_URL_MALFORMAT:
      return Error("parse " + text::quote(net::maskUrlPassword(url)) + ": " +
                   (errorBuffer[0] != '\0' ? errorBuffer : "invalid URL"));
    case CURLE_PROXY:
      return call.failure(url, proxyPrefix + errorBuffer, ErrorKind::kNetwork);
    default:
      return call.failure(url, errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc),
                          ErrorKind::kOther);
  }
}

}  // namespace mdp::http
