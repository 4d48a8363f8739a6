/*
 * Gives tests a TCP listener on a free loopback port, served either by the test itself through
 * accept() or by a thread that handles one connection. The mutex guards the served descriptor and
 * the stop flag, through which the destructor ends a serve function blocked on its socket.
 */
#include "platform/net/testing/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace mdp::net::testing {
namespace {

// A socket bound to a free port of 127.0.0.1, and that port.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Port 0 in the bind let the kernel choose; getsockname tells which.
  socklen_t len = sizeof sa;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

int closedPort() {
  int port = 0;
  ::close(boundSocket(port));
  return port;
}

LoopbackServer::LoopbackServer() {
  listenFd_ = boundSocket(port_);
  EXPECT_EQ(::listen(listenFd_, 8), 0);
}

LoopbackServer::LoopbackServer(std::function<void(int fd)> serve) : LoopbackServer() {
  thread_ = std::thread([this, serve = std::move(serve)] {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    {
      // If the destructor ran between accept and this lock, it found no descriptor to shut down,
      // so the thread does it here.
      const std::lock_guard lock(mutex_);
      servedFd_ = fd;
      if (stopping_)
        ::shutdown(fd, SHUT_RDWR);
    }
    // Runs without the lock, so the destructor can still reach the socket.
    serve(fd);
    const std::lock_guard lock(mutex_);
    // Cleared and closed under one lock, so the destructor cannot shut down a reused descriptor
    // number.
    servedFd_ = -1;
    ::close(fd);
  });
}

LoopbackServer::~LoopbackServer() {
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes a waiting accept
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      if (servedFd_ >= 0)
        ::shutdown(servedFd_, SHUT_RDWR);
    }
    thread_.join();
  }
  ::close(listenFd_);
}

std::string LoopbackServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

int LoopbackServer::accept() {
  return ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace mdp::net::testing
