#pragma once
// A small HTTP/1.1 server on libmicrohttpd for read-only pages: GET and HEAD reach the
// handler, which answers from what it already holds; every other method gets 405 with
// "Allow: GET, HEAD". It runs on threads of its own from start to destruction, so a slow
// client never holds up the caller, and it bounds what a client may take:
//  - at most `maxConnections` connections at once (more are closed as they come);
//  - a request head must be complete `headTimeout` after the connection opened (or after the
//    previous answer on it was written): a client trickling its head is cut off there,
//    whatever its pace (the library's own time-out counts idle seconds only);
//  - a head above `maxHeadBytes` is answered 431 (the library's pool refuses far larger
//    ones itself);
//  - an answer not written within `writeTimeout` is cut off.
// It knows nothing of what it serves.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::http_server {

struct Response {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  // Shared, so an answer being written keeps its text while the holder moves on.
  std::shared_ptr<const std::string> body;
};

// Called on the server's thread with the path of a GET or HEAD (query left out); must not
// block.
using Handler = std::function<Response(std::string_view path)>;

struct Limits {
  unsigned maxConnections = 64;
  Duration headTimeout = std::chrono::seconds(2);
  size_t maxHeadBytes = 16 * 1024;
  Duration writeTimeout = std::chrono::seconds(10);
};

// What -listen takes: ":PORT" (every interface), "IPv4:PORT" or "[IPv6]:PORT"; port 0 asks
// for a free one.
struct ListenAddress {
  std::array<uint8_t, 16> ip{};  // as net::IpAddress keeps it
  bool any = false;
  uint16_t port = 0;
};
Result<ListenAddress> parseListenAddress(std::string_view text);

class Server {
 public:
  // Listens on `address` and starts serving. The error is one line:
  // "listen tcp 127.0.0.1:80: bind: address already in use".
  static Result<std::unique_ptr<Server>> start(const ListenAddress& address, Handler handler,
                                               Limits limits = {});
  // Stops serving: closes every connection and the listening socket, joins the threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address as bound: "127.0.0.1:9464", "[::]:9464".
  const std::string& address() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mdp::http_server
