#include "platform/http/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base/version.h"
#include "platform/http/gzip_stream.h"
#include "platform/http/request_head.h"
#include "platform/http/request_url.h"
#include "platform/text/format.h"

namespace mdp::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
const std::string kNoBody;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "GET" → "Get", "POST" → "Post": the word in front of a failed exchange's URL.
std::string operationWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i == 0 && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

// The system's words for an errno value, in lower case as network errors show them.
std::string errnoText(long err) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset by peer";
    case ENETUNREACH:
      return "network is unreachable";
    case EHOSTUNREACH:
      return "no route to host";
    case ETIMEDOUT:
      return "connection timed out";
    case EPIPE:
      return "broken pipe";
    case EADDRNOTAVAIL:
      return "cannot assign requested address";
    default:
      break;
  }
  std::string s = std::strerror(static_cast<int>(err));
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z')
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The certificate check's result in the words TLS clients use.
std::string verifyText(long result) {
  switch (result) {
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed certificate
    case 19:  // self-signed certificate in chain
    case 20:  // unable to get local issuer certificate
    case 21:  // unable to verify the first certificate
      return "x509: certificate signed by unknown authority";
    case 9:   // not yet valid
    case 10:  // expired
      return "x509: certificate has expired or is not yet valid";
    case 62:  // host name mismatch
      return "x509: certificate is not valid for the requested host name";
    default:
      return "x509: " + std::string(X509_verify_cert_error_string(result));
  }
}

std::string sockaddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    std::string out = "[";
    out += buf;
    out += "]:";
    out += std::to_string(ntohs(in6->sin6_port));
    return out;
  }
  return {};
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
  if (equalsIgnoreCase(name, "Location")) {
    t.location = std::string(value);
  } else if (equalsIgnoreCase(name, "Content-Encoding")) {
    t.gzip = equalsIgnoreCase(value, "gzip");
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
      t.bodyError = Error(
          "context deadline exceeded (Client.Timeout or context cancellation while reading "
          "body)",
          ErrorKind::kTimeout);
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

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  t.lastAddress = sockaddrText(&address->addr);
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Adds the configured trusted certificates and client certificate to the TLS context that
// libcurl has set up (its roots already loaded) for a new connection.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  const auto* tls = static_cast<const net::TlsConfig*>(user);
  return tls->applyTo(static_cast<ssl_ctx_st*>(sslCtx)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

void globalInit() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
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

  // One request of the call: the current URL, method and body.
  struct Step {
    std::string url;
    net::Url parsed;
    std::string method;
    bool withBody = false;
    std::optional<std::string> referer;
  };

  Result<Response> send(const Request& request, const BodySink& sink);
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
  const std::string op = operationWord(request.method);
  auto failure = [&op](std::string_view url, std::string_view cause, ErrorKind kind) {
    return Error(op + " " + text::quote(redactedUrl(url)) + ": " + std::string(cause), kind);
  };
  const bool limited = request.timeout.count() > 0;
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(request.timeout);
  const std::string awaitingHeaders =
      "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";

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
    return failure(step.url, "http client unavailable", ErrorKind::kOther);

  for (int redirects = 0;; ++redirects) {
    const net::Url& url = step.parsed;
    if (url.Scheme != "http" && url.Scheme != "https") {
      return failure(step.url, "unsupported protocol scheme " + text::quote(url.Scheme),
                     ErrorKind::kOther);
    }
    if (url.hostname().empty()) {
      return failure(step.url, "http: no Host in request URL", ErrorKind::kOther);
    }
    auto host = wireHost(url);
    if (!host)
      return failure(step.url, host.error().text(), ErrorKind::kOther);
    const std::string& hostname = host->name;
    auto proxy = proxyFor(config.proxies, url.Scheme, hostname, effectivePort(url));
    if (!proxy)
      return failure(step.url, proxy.error().text(), ErrorKind::kOther);

    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (limited && remaining.count() <= 0) {
      return failure(step.url, awaitingHeaders, ErrorKind::kTimeout);
    }

    curl_easy_reset(easy);
    errorBuffer[0] = '\0';
    Transfer t;
    t.easy = easy;
    t.sink = &sink;
    if (limited)
      t.deadline = deadline;
    t.requireSuccessStatus = request.requireSuccessStatus;
    t.maxBodyBytes = request.maxBodyBytes;
    t.isHead = step.method == "HEAD";
    t.redirectsSoFar = redirects;

    const std::string& body = step.withBody ? request.body : kNoBody;
    CurlSlist headers;
    for (const std::string& line : requestHeaderLines(HeadParts{
             host->hostPort, url, step.withBody, body.size(), request.headers, step.referer})) {
      headers.add(line);
    }
    // The proxy's own list goes out after the request's headers on a proxied http request
    // and alone on the CONNECT of a tunnel to an https URL.
    CurlSlist proxyHeaders;
    if (url.Scheme == "https")
      proxyHeaders.add(std::string("User-Agent: ") + kProductToken);
    proxyHeaders.add("Proxy-Connection:");

    const std::string wireUrl = transportUrl(step.url, host->hostPort);
    curl_easy_setopt(easy, CURLOPT_URL, wireUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->has_value() ? (*proxy)->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.list);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    if (!config.caFile.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.c_str());
    if (!config.caDir.empty())
      curl_easy_setopt(easy, CURLOPT_CAPATH, config.caDir.c_str());
    if (config.tls && !config.tls->empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<net::TlsConfig*>(config.tls.get()));
    }
    long connectMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(config.connectTimeout).count());
    if (limited) {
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

    const CURLcode rc = curl_easy_perform(easy);
    // curl's timer may fire a moment before ours; a few milliseconds of slack.
    const bool deadlinePassed =
        limited && SteadyClock::now() + std::chrono::milliseconds(5) >= deadline;

    if (t.sinkDone)
      return Response{t.status, t.reason, step.url};
    if (t.redirectLimit) {
      return Error(op + " " + text::quote(t.location) + ": stopped after 10 redirects",
                   ErrorKind::kProtocol);
    }
    if (t.statusRejected) {
      std::string status = "unexpected status " + std::to_string(t.status);
      if (!t.reason.empty())
        status += " " + t.reason;
      return failure(step.url, status, ErrorKind::kServerReply);
    }
    if (t.bodyTooLarge)
      return failure(step.url, "response body too large", ErrorKind::kProtocol);
    if (t.finalHeadersDone) {
      // Errors while the body is read carry no URL.
      if (t.bodyError)
        return *t.bodyError;
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        return Error(
            "context deadline exceeded (Client.Timeout or context cancellation while reading "
            "body)",
            ErrorKind::kTimeout);
      }
      if (rc == CURLE_PARTIAL_FILE)
        return Error("unexpected EOF", ErrorKind::kEof);
      if (rc != CURLE_OK) {
        long err = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err);
        if (err != 0)
          return Error("read: " + errnoText(err), ErrorKind::kNetwork);
        return Error(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc),
                     ErrorKind::kNetwork);
      }
      if (t.inflater) {
        if (Status st = t.inflater->finish(); !st)
          return st.error();
      }
      return Response{t.status, t.reason, step.url};
    }

    if (rc == CURLE_OK && t.followRedirect) {
      char* target = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
      if (target == nullptr) {
        return failure(step.url, "failed to parse Location header " + text::quote(t.location),
                       ErrorKind::kProtocol);
      }
      Step next;
      next.url = target;
      auto parsed = parseRequestUrl(next.url);
      if (!parsed) {
        return failure(step.url,
                       "failed to parse Location header " + text::quote(t.location) + ": " +
                           parsed.error().text(),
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
      if (!(step.parsed.Scheme == "https" && next.parsed.Scheme == "http")) {
        next.referer = urlWithoutUserinfo(step.url);
      }
      step = std::move(next);
      continue;
    }

    // No final response: the exchange failed.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      if (deadlinePassed)
        return failure(step.url, awaitingHeaders, ErrorKind::kTimeout);
      return failure(step.url, "dial tcp " + t.lastAddress + ": i/o timeout", ErrorKind::kTimeout);
    }
    const bool viaProxy = proxy->has_value();
    const std::string proxyPrefix = viaProxy ? "proxyconnect tcp: " : "";
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return failure(step.url, "dial tcp: lookup " + hostname + ": no such host",
                       ErrorKind::kNetwork);
      case CURLE_COULDNT_RESOLVE_PROXY: {
        auto p = parseRequestUrl(**proxy);
        return failure(
            step.url,
            proxyPrefix + "dial tcp: lookup " + (p ? p->hostname() : **proxy) + ": no such host",
            ErrorKind::kNetwork);
      }
      case CURLE_COULDNT_CONNECT:
        return failure(step.url,
                       proxyPrefix + "dial tcp " + t.lastAddress +
                           ": connect: " + errnoText(osErrno != 0 ? osErrno : ECONNREFUSED),
                       ErrorKind::kNetwork);
      case CURLE_PEER_FAILED_VERIFICATION: {
        long result = 0;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
        return failure(step.url, "tls: failed to verify certificate: " + verifyText(result),
                       ErrorKind::kNetwork);
      }
      case CURLE_SSL_CONNECT_ERROR:
        return failure(step.url, std::string("tls: handshake failure: ") + errorBuffer,
                       ErrorKind::kNetwork);
      case CURLE_GOT_NOTHING:
        return failure(step.url, "EOF", ErrorKind::kEof);
      case CURLE_RECV_ERROR:
        return failure(step.url, osErrno != 0 ? "read: " + errnoText(osErrno) : "EOF",
                       ErrorKind::kNetwork);
      case CURLE_SEND_ERROR:
        return failure(step.url, "write: " + errnoText(osErrno != 0 ? osErrno : EPIPE),
                       ErrorKind::kNetwork);
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return failure(step.url, "malformed HTTP response", ErrorKind::kProtocol);
      case CURLE_URL_MALFORMAT:
        return Error("parse " + text::quote(redactedUrl(step.url)) + ": " +
                     (errorBuffer[0] != '\0' ? errorBuffer : "invalid URL"));
      case CURLE_PROXY:
        return failure(step.url, proxyPrefix + errorBuffer, ErrorKind::kNetwork);
      default:
        return failure(step.url, errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc),
                       ErrorKind::kOther);
    }
  }
}

}  // namespace mdp::http
