#include "platform/http_server/server.h"

#include <microhttpd.h>
#include <signal.h>
#include <string.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/net/ip.h"
#include "platform/net/tcp.h"

namespace mdp::http_server {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr SteadyClock::time_point kNever = SteadyClock::time_point::max();

// One open connection, as the watchdog sees it: its descriptor and the moment it is cut
// off (the head's limit while a head is awaited, the write limit while an answer goes out).
struct Connection {
  int fd = -1;
  SteadyClock::time_point deadline = kNever;
};

// One request being answered: the text its answer is written from.
struct Exchange {
  std::shared_ptr<const std::string> body;
};

}  // namespace

struct Server::Impl {
  Handler handler;
  Limits limits;
  std::string address;
  MHD_Daemon* daemon = nullptr;

  // The watchdog: cuts off connections past their deadline.
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_set<Connection*> connections;
  bool stopping = false;
  std::thread watchdog;

  void setDeadline(Connection* conn, SteadyClock::time_point at) {
    {
      std::lock_guard lock(mutex);
      conn->deadline = at;
    }
    wake.notify_one();
  }

  void watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const SteadyClock::time_point now = SteadyClock::now();
      SteadyClock::time_point next = kNever;
      for (Connection* conn : connections) {
        if (conn->deadline <= now) {
          // The library sees the end on its next read or write and closes the connection;
          // the descriptor stays its own until then, so it cannot be reused under us.
          net::shutdownSocket(conn->fd);
          conn->deadline = kNever;
        } else if (conn->deadline < next) {
          next = conn->deadline;
        }
      }
      if (next == kNever)
        wake.wait(lock);
      else
        wake.wait_until(lock, next);
    }
  }

  static void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Connection;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      conn->fd = info != nullptr ? info->connect_fd : -1;
      conn->deadline = SteadyClock::now() + self->limits.headTimeout;
      *socketContext = conn;
      {
        std::lock_guard lock(self->mutex);
        self->connections.insert(conn);
      }
      self->wake.notify_one();
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      // Called before the library closes the descriptor.
      auto* conn = static_cast<Connection*>(*socketContext);
      if (conn == nullptr)
        return;
      {
        std::lock_guard lock(self->mutex);
        self->connections.erase(conn);
      }
      delete conn;
      *socketContext = nullptr;
    }
  }

  static Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  // The request head's size: its request line and each header line.
  static size_t headBytes(MHD_Connection* connection, const char* url, const char* method,
                          const char* version) {
    size_t bytes = strlen(method) + strlen(url) + strlen(version) + 4;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
          *static_cast<size_t*>(cls) += strlen(key) + (value != nullptr ? strlen(value) : 0) + 4;
          return MHD_YES;
        },
        &bytes);
    return bytes;
  }

  static MHD_Result answer(MHD_Connection* connection, Exchange* exchange, int status,
                           const std::string& contentType, bool allow) {
    if (!exchange->body)
      exchange->body = std::make_shared<const std::string>();
    // The text stays alive in the exchange until the request is completed.
    MHD_Response* response = MHD_create_response_from_buffer(
        exchange->body->size(), const_cast<char*>(exchange->body->data()), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr)
      return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (allow)
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char*,
                              size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    if (*requestContext != nullptr) {
      // A body after an answer already queued: dropped.
      *uploadSize = 0;
      return MHD_YES;
    }
    // The head is complete: from here the answer has its write limit.
    auto* exchange = new Exchange;
    *requestContext = exchange;
    if (Connection* conn = connectionOf(connection))
      self->setDeadline(conn, SteadyClock::now() + self->limits.writeTimeout);

    if (headBytes(connection, url, method, version) > self->limits.maxHeadBytes) {
      exchange->body = std::make_shared<const std::string>("request head too large\n");
      return answer(connection, exchange, 431, "text/plain; charset=utf-8", false);
    }
    const std::string_view verb = method;
    if (verb != "GET" && verb != "HEAD") {
      exchange->body = std::make_shared<const std::string>("method not allowed\n");
      return answer(connection, exchange, 405, "text/plain; charset=utf-8", true);
    }
    Response response = self->handler(url);
    exchange->body = std::move(response.body);
    return answer(connection, exchange, response.status, response.contentType, false);
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*requestContext);
    *requestContext = nullptr;
    // The next head on a kept-alive connection has its own limit from now.
    if (Connection* conn = connectionOf(connection))
      self->setDeadline(conn, SteadyClock::now() + self->limits.headTimeout);
  }
};

Result<ListenAddress> parseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return Error("missing port: want :PORT, HOST:PORT or [IPv6]:PORT");
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  ListenAddress out;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535)
    return Error("invalid port " + std::string(portText));
  out.port = static_cast<uint16_t>(port);
  if (host.empty()) {
    out.any = true;
    return out;
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed)
    host = host.substr(1, host.size() - 2);
  const std::optional<net::IpAddress> ip = net::parseIpLiteral(host);
  // An IPv6 address goes in brackets; an IPv4 one does not.
  if (!ip || ip->isV4() == bracketed)
    return Error("not an IP address: " + std::string(host));
  out.ip = ip->bytes;
  return out;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_one();
  if (impl_->watchdog.joinable())
    impl_->watchdog.join();
  MHD_stop_daemon(impl_->daemon);
}

const std::string& Server::address() const {
  return impl_->address;
}

Result<std::unique_ptr<Server>> Server::start(const ListenAddress& address, Handler handler,
                                              Limits limits) {
  auto listener = net::listenTcp(address.ip, address.any, address.port);
  if (!listener)
    return listener.error();
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->limits = limits;
  impl->address = listener->address;

  // The server's threads take no stop request: those are the caller's.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const unsigned idleSeconds =
      static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(limits.writeTimeout).count());
  Impl* raw = impl.get();
  impl->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr, nullptr, &Impl::onRequest, raw,
      MHD_OPTION_LISTEN_SOCKET, listener->fd, MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
      // The pool holds the head being read and the answer's headers; a head far beyond
      // maxHeadBytes does not fit and the library refuses it itself.
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(4 * limits.maxHeadBytes),
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, raw, MHD_OPTION_NOTIFY_COMPLETED,
      &Impl::onCompleted, raw, MHD_OPTION_END);
  if (impl->daemon != nullptr)
    impl->watchdog = std::thread([raw] { raw->watch(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (impl->daemon == nullptr) {
    net::closeSocket(listener->fd);
    return Error("listen tcp " + listener->address + ": the HTTP server did not start");
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

}  // namespace mdp::http_server
