#pragma once
// Loopback servers for the unit tests (test-only: no library of the tool links this). Each
// listens on a free port of 127.0.0.1 and is torn down by its destructor; nothing here
// reaches beyond loopback.

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mdp::net::testing {

// A loopback port that nothing listens on: bound once, then released.
int closedPort();

// A listening socket on 127.0.0.1. Without a handler, connections wait in the backlog
// (the TCP handshake completes, nothing is read or written) until accept() takes one.
// With one, a thread accepts the first connection and runs `serve` on its socket; the
// socket is closed when `serve` returns. The destructor stops a waiting accept, shuts down
// the served connection (so a `serve` blocked on it returns), waits for the thread and
// closes the listening socket.
class LoopbackServer {
 public:
  LoopbackServer();
  explicit LoopbackServer(std::function<void(int fd)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:port".
  std::string address() const;
  // Waits for the next connection and returns its socket, which the caller closes; -1
  // once the server is being destroyed. Only for a server without a handler.
  int accept();

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;   // guards the two below
  int servedFd_ = -1;  // the connection `serve` has, while it has it
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mdp::net::testing
