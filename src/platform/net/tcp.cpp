/*
 * Opens, reads, writes and listens on stream sockets, with deadlines and stop requests applied by
 * one wait function. Dialing splits the address, looks the host up and tries the addresses in
 * turn; a connected descriptor then passes to a SocketConn, which owns and closes it. The sockets
 * stay non-blocking: reads and writes try the system call first and wait only when the kernel has
 * nothing to give or no room. Errors carry a kind for the caller to act on and a text that grows a
 * prefix at each level.
 */
#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/base/errno_text.h"
#include "platform/base/interrupt.h"
#include "platform/net/address.h"
#include "platform/net/lookup.h"

namespace mdp::net {
namespace {

constexpr int64_t kMinAddressShareNs = 2'000'000'000;  // each address gets at least this

ErrorKind kindOfErrno(int err) {
  // A timeout found by the kernel gets the same kind as a deadline that ran out here.
  return err == ETIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kNetwork;
}

// The kernel's last tick of the monotonic clock: cheaper than an exact reading, and never
// ahead of it.
int64_t coarseNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

enum class WaitResult { kReady, kTimeout, kInterrupted, kError };

// Waits until `fd` is ready for `events`, `deadline` passes or a stop is requested (the
// stop's descriptor sits in the same poll set, so a busy stream pays nothing for it and a
// wait pays one more descriptor in the poll). On kError, errno is set.
WaitResult waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {interrupt::wakeFd(), POLLIN, 0}};
    timespec ts{};
    timespec* tsp = nullptr;
    if (!deadline.isNone()) {
      // Worked out anew on every round, so signals and early wake-ups do not lengthen the wait.
      const int64_t left = deadline.monoNs() - monotonicNowNs();
      if (left <= 0)
        return WaitResult::kTimeout;
      // 2.5 s left becomes 2 seconds and 500,000,000 nanoseconds.
      ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
      tsp = &ts;
    }
    const int n = ppoll(p, 2, tsp, nullptr);
    // Looked at before n, so a stop wins over a ready descriptor, and a signal that requests a
    // stop is noticed even when ppoll fails with EINTR.
    if (p[1].revents != 0 || interrupt::requested())
      return WaitResult::kInterrupted;
    if (n > 0)
      return WaitResult::kReady;  // errors and hang-ups show in the next call
    if (n == 0) {
      if (deadline.isNone())
        continue;
      if (deadline.monoNs() - monotonicNowNs() <= 0)
        return WaitResult::kTimeout;
      continue;  // woke a little early
    }
    if (errno == EINTR)
      continue;
    return WaitResult::kError;
  }
}

std::string localText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // The address only serves descriptions, so a failure here does not fail the connection.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return "?";
  return socketAddressText(reinterpret_cast<const sockaddr*>(&ss), len);
}

// A non-blocking connect of a fresh socket to `sa`, bound by `deadline`. Returns the
// descriptor, or an Error whose text is the cause ("connect: connection refused",
// "i/o timeout").
Result<int> connectSocket(int family, const sockaddr* sa, socklen_t len, Deadline deadline) {
  // SOCK_NONBLOCK lets connect return before the handshake ends, and read() and writeAll() later
  // depend on it to get EAGAIN instead of blocking past their deadline.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // Saved first, as building the message may change errno.
    const int err = errno;
    return Error("socket: " + errnoTextLower(err), ErrorKind::kNetwork);
  }
  if (!deadline.isNone() && deadline.monoNs() - monotonicNowNs() <= 0) {
    ::close(fd);
    return Error("i/o timeout", ErrorKind::kTimeout);
  }
  if (::connect(fd, sa, len) != 0) {
    int err = errno;
    // After EINTR the connect carries on in the kernel, so it is waited for like EINPROGRESS and
    // not called again.
    if (err == EINPROGRESS || err == EINTR) {
      switch (waitFor(fd, POLLOUT, deadline)) {
        case WaitResult::kTimeout:
          ::close(fd);
          return Error("i/o timeout", ErrorKind::kTimeout);
        case WaitResult::kInterrupted:
          ::close(fd);
          return Error(std::string(interrupt::kInterruptedText), ErrorKind::kInterrupted);
        case WaitResult::kError:
          // Must be taken before close(), which may overwrite errno.
          err = errno;
          ::close(fd);
          return Error("connect: " + errnoTextLower(err), ErrorKind::kNetwork);
        case WaitResult::kReady:
          break;
      }
      // Writable only means that the attempt is over. SO_ERROR tells how it ended, with 0 for
      // success.
      int soErr = 0;
      socklen_t soLen = sizeof soErr;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0)
        soErr = errno;
      err = soErr;
    }
    if (err != 0) {
      ::close(fd);
      return Error("connect: " + errnoTextLower(err), kindOfErrno(err));
    }
  }
  return fd;
}

}  // namespace

int64_t monotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Deadline Deadline::after(Duration limit) {
  const int64_t now = monotonicNowNs();
  const int64_t d = limit.count();
  // Caps the sum where it would overflow: with now at 10 and d at INT64_MAX, the right side is -1
  // and the cap applies. A zero or negative limit gives a deadline that is already due.
  if (d > 0 && now > INT64_MAX - 1 - d)
    return Deadline(INT64_MAX - 1);
  return Deadline(now + d);
}

bool Deadline::passed() const {
  // The coarse clock may lag by a tick, so this can turn true slightly late but never early.
  return !isNone() && coarseNowNs() >= monoNs_;
}

// Builds connections from connected descriptors (the constructor is private).
class SocketDialer {
 public:
  // The new connection owns fd from here on. make_unique could not reach the private constructor,
  // hence the plain new.
  static std::unique_ptr<SocketConn> adopt(int fd, std::string description) {
    return std::unique_ptr<SocketConn>(new SocketConn(fd, std::move(description)));
  }
};

SocketConn::SocketConn(int fd, std::string description)
    : fd_(fd), description_(std::move(description)) {}

SocketConn::~SocketConn() {
  close();
}

void SocketConn::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close(), or the destructor after close(), do nothing. The kernel may already
    // have given the old number to another file.
    fd_ = -1;
  }
}

// A read() woken this way returns the kEof error. The descriptor stays open and owned until
// close().
void SocketConn::interruptReads() {
  // Shutting the receiving side wakes a poll or recv in progress (the socket reads as at
  // its end) and sends nothing; the sending side stays open.
  if (fd_ >= 0)
    ::shutdown(fd_, SHUT_RD);
}

// Returns as soon as some bytes are there, possibly fewer than `into` holds. `into` must not be
// empty, since a zero-length recv can return 0, which is taken for the end of the stream.
Result<size_t> SocketConn::read(std::span<char> into, Deadline deadline) {
  for (;;) {
    if (fd_ < 0) {
      return Error("read " + description_ + ": use of closed network connection",
                   ErrorKind::kNetwork);
    }
    // A deadline holds while bytes keep arriving.
    if (deadline.passed())
      return Error("read " + description_ + ": i/o timeout", ErrorKind::kTimeout);
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n > 0)
      return static_cast<size_t>(n);
    // Zero means that the receiving side has ended: the peer finished sending, or interruptReads()
    // was called.
    if (n == 0)
      return Error("EOF", ErrorKind::kEof);
    const int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Error("read " + description_ + ": read: " + errnoTextLower(err), kindOfErrno(err));
    }
    switch (waitFor(fd_, POLLIN, deadline)) {
      case WaitResult::kReady:
        // Goes round the outer loop to recv again, which also brings out an error or hang-up that
        // the poll reported as ready.
        continue;
      case WaitResult::kTimeout:
        return Error("read " + description_ + ": i/o timeout", ErrorKind::kTimeout);
      case WaitResult::kInterrupted:
        return Error("read " + description_ + ": " + std::string(interrupt::kInterruptedText),
                     ErrorKind::kInterrupted);
      case WaitResult::kError: {
        const int werr = errno;
        return Error("read " + description_ + ": poll: " + errnoTextLower(werr),
                     ErrorKind::kNetwork);
      }
    }
  }
}

// Sends everything or returns an error. After an error part of the bytes may already be sent, so
// calling again with the same bytes could repeat some of them.
Status SocketConn::writeAll(std::string_view bytes, Deadline deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (fd_ < 0) {
      return Error("write " + description_ + ": use of closed network connection",
                   ErrorKind::kNetwork);
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by default
    // end the process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      // A send may take only a part: if 60 of 100 bytes go, the next round sends the 40 from
      // offset 60.
      done += static_cast<size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR)
      continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Error("write " + description_ + ": write: " + errnoTextLower(err), kindOfErrno(err));
    }
    switch (waitFor(fd_, POLLOUT, deadline)) {
      case WaitResult::kReady:
        continue;
      case WaitResult::kTimeout:
        return Error("write " + description_ + ": i/o timeout", ErrorKind::kTimeout);
      case WaitResult::kInterrupted:
        return Error("write " + description_ + ": " + std::string(interrupt::kInterruptedText),
                     ErrorKind::kInterrupted);
      case WaitResult::kError: {
        const int werr = errno;
        return Error("write " + description_ + ": poll: " + errnoTextLower(werr),
                     ErrorKind::kNetwork);
      }
    }
  }
  return Status::success();
}

Status SocketConn::setKeepAlive(Duration idle) {
  const int on = 1;
  // Whole seconds from 1 to 32767: 500 ms divides to 0 and becomes 1. The value serves both as the
  // idle time before the first probe and as the gap between probes.
  int secs = static_cast<int>(std::clamp<int64_t>(idle.count() / 1'000'000'000, 1, 32767));
  // The TCP options make this fail on a unix socket. The first failing call ends the chain, with
  // the earlier options already set.
  if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) != 0 ||
      setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) != 0) {
    const int err = errno;
    return Error("setsockopt: " + errnoTextLower(err), ErrorKind::kNetwork);
  }
  return Status::success();
}

// Splits at the last colon, and an IPv6 host needs brackets. In "[::1]:80" the bracket closes at 4
// and the last colon is at 5, giving host "::1" and port "80". "::1:80" is refused, because its
// host part still holds colons. An empty host or port is accepted, as in ":80" or "h:".
Result<HostPort> splitHostPort(std::string_view address) {
  const std::string addr(address);
  auto fail = [&](std::string_view why) {
    return Error("address " + addr + ": " + std::string(why), ErrorKind::kNetwork);
  };
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return fail("missing port in address");
  HostPort hp;
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos)
      return fail("missing ']' in address");
    if (close + 1 == address.size())
      return fail("missing port in address");
    // The port's colon must follow the bracket directly: "[::1]:80:90" has too many colons,
    // "[::1]x:80" has no port where it belongs. The check above ensures that a character follows
    // the bracket.
    if (close + 1 != colon)
      return fail(address[close + 1] == ':' ? "too many colons in address"
                                            : "missing port in address");
    hp.host = std::string(address.substr(1, close - 1));
  } else {
    hp.host = std::string(address.substr(0, colon));
    if (hp.host.find(':') != std::string::npos)
      return fail("too many colons in address");
  }
  // Catches brackets left inside either form of host, as in "a]b:80".
  if (hp.host.find_first_of("[]") != std::string::npos)
    return fail("unexpected '[' in address");
  hp.port = std::string(address.substr(colon + 1));
  return hp;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  // Only a host with a colon gets brackets, so "::1" and "80" give "[::1]:80", which
  // splitHostPort() takes apart again.
  const bool bracket = host.find(':') != std::string_view::npos;
  if (bracket)
    out += '[';
  out.append(host);
  if (bracket)
    out += ']';
  out.append(":").append(port);
  return out;
}

int openSocket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

namespace {

// The socket address of `address` and `port`: IPv4 for an IPv4-mapped address, else IPv6.
socklen_t listenAddress(const std::array<uint8_t, 16>& address, bool any, bool v6, uint16_t port,
                        sockaddr_storage& out) {
  // Zeroing also sets the address field to the any address of both families, so `any` needs no
  // copy below.
  out = {};
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (!any)
      memcpy(&in6->sin6_addr, address.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&out);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  // The IPv4 part of a mapped address is its last four bytes.
  if (!any)
    memcpy(&in->sin_addr, address.data() + 12, 4);
  return sizeof(sockaddr_in);
}

}  // namespace

// `any` overrides `address`. On success the caller owns the descriptor in the Listener; on failure
// it is closed here.
Result<Listener> listenTcp(const std::array<uint8_t, 16>& address, bool any, uint16_t port) {
  const bool mapped =
      std::all_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b == 0; }) &&
      address[10] == 0xff && address[11] == 0xff;
  // Every interface is IPv6's any address taking IPv4 too, or IPv4's where there is no IPv6.
  bool v6 = any || !mapped;
  sockaddr_storage sa;
  socklen_t len = listenAddress(address, any, v6, port, sa);
  int fd = openSocket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0 && any && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    v6 = false;
    // The address must be rebuilt for the new family, or bind would get an IPv6 address for an
    // IPv4 socket.
    len = listenAddress(address, any, v6, port, sa);
    fd = openSocket(AF_INET, SOCK_STREAM, 0);
  }
  const std::string shown = socketAddressText(reinterpret_cast<const sockaddr*>(&sa), len);
  const auto fail = [&](const char* op) {
    // Read before close() can change it, so the message names the call that failed.
    const int err = errno;
    if (fd >= 0)
      ::close(fd);
    return Error("listen tcp " + shown + ": " + op + ": " + errnoTextLower(err));
  };
  if (fd < 0)
    return fail("socket");
  const int on = 1;
  const int off = 0;
  // Allows binding again soon after a restart, while old connections on the port are still in
  // TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail("setsockopt");
  // The system's default may limit an IPv6 socket to IPv6, so it is switched off explicitly to
  // take IPv4 clients as well.
  if (v6 && any && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
    return fail("setsockopt");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0)
    return fail("bind");
  if (::listen(fd, 128) != 0)
    return fail("listen");
  // Asked back from the kernel, because with port 0 it has chosen the port itself.
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0)
    return fail("getsockname");
  return Listener{fd, socketAddressText(reinterpret_cast<const sockaddr*>(&bound), boundLen)};
}

// Ends traffic both ways but keeps the descriptor number taken until closeSocket(), so a thread
// still using it does not land on another file.
void shutdownSocket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void closeSocket(int fd) {
  ::close(fd);
}

// Tries the resolved addresses in order under one deadline and returns the first connection made.
// If none succeeds, the error of the first address is returned, unless a stop request ended the
// attempt.
Result<std::unique_ptr<SocketConn>> dialTcp(std::string_view address, Deadline deadline) {
  auto hp = splitHostPort(address);
  if (!hp)
    return hp.error().withContext("dial tcp: ");

  const std::string service = hp->port.empty() ? "0" : hp->port;
  const auto answer = lookupUntil(hp->host, service, deadline);
  // lookupUntil() returns nullopt for a stop and for a passed deadline alike, so the stop request
  // is asked for first.
  if (!answer && interrupt::requested()) {
    return Error("dial tcp: lookup " + hp->host + ": " + std::string(interrupt::kInterruptedText),
                 ErrorKind::kInterrupted);
  }
  if (!answer)
    return Error("dial tcp: lookup " + hp->host + ": i/o timeout", ErrorKind::kTimeout);
  if (const int rc = answer->rc; rc != 0) {
    std::string why;
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) {
      why = "lookup " + hp->host + ": no such host";
    } else if (rc == EAI_SERVICE) {
      why = "lookup tcp/" + hp->port + ": unknown port";
    } else if (rc == EAI_SYSTEM) {
      why = "lookup " + hp->host + ": " + errnoTextLower(answer->sysErrno);
    } else {
      why = "lookup " + hp->host + ": " + gai_strerror(rc);
    }
    return Error("dial tcp: " + why, ErrorKind::kNetwork);
  }
  const std::vector<ResolvedAddress>& addrs = answer->addresses;

  std::optional<Error> first;
  for (size_t i = 0; i < addrs.size(); ++i) {
    const ResolvedAddress& ai = addrs[i];
    const auto* sa = reinterpret_cast<const sockaddr*>(&ai.addr);
    const std::string remote = socketAddressText(sa, ai.len);
    // Share the time left among the addresses not yet tried, as long as each share
    // stays reasonable; the last address gets all that is left.
    Deadline share = deadline;
    if (!deadline.isNone() && i + 1 < addrs.size()) {
      const int64_t left = deadline.monoNs() - monotonicNowNs();
      // With 30 s left and three addresses, the first gets 10 s. With 3 s and two, an even split
      // of 1.5 s is raised to 2 s, leaving 1 s for the last. With 1 s left, the current address
      // gets all of it.
      int64_t part = left / static_cast<int64_t>(addrs.size() - i);
      if (part < kMinAddressShareNs)
        part = std::min(left, kMinAddressShareNs);
      // deadline minus left is the time just read, so this is that moment plus part, and never
      // later than the deadline.
      share = Deadline::at(deadline.monoNs() - left + part);
    }
    auto fd = connectSocket(ai.family, sa, ai.len, share);
    if (fd) {
      const int on = 1;
      // Sends small writes at once instead of gathering them. The result is ignored, since the
      // connection works without it.
      setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return SocketDialer::adopt(*fd, "tcp " + localText(*fd) + "->" + remote);
    }
    if (!first)
      first = fd.error().withContext("dial tcp " + remote + ": ");
    // A stop must not be hidden behind an earlier address's failure, nor lead to another attempt.
    if (fd.error().kind() == ErrorKind::kInterrupted)
      return fd.error().withContext("dial tcp " + remote + ": ");
    if (!deadline.isNone() && deadline.monoNs() - monotonicNowNs() <= 0)
      break;
  }
  // Reached without an error only when the answer held no addresses.
  if (!first)
    return Error("dial tcp " + std::string(address) + ": no address", ErrorKind::kNetwork);
  return *first;
}

Result<std::unique_ptr<SocketConn>> dialUnix(std::string_view path, Deadline deadline) {
  const std::string p(path);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // One byte of sun_path is kept for the closing NUL, so a path as long as the array is refused.
  if (p.empty() || p.size() >= sizeof sa.sun_path) {
    return Error("dial unix " + p + ": connect: invalid argument", ErrorKind::kNetwork);
  }
  memcpy(sa.sun_path, p.data(), p.size());
  // Header, path and NUL: on Linux, where sun_path starts at 2, the 11 characters of "/run/a.sock"
  // give 14. The NUL itself comes from zeroing sa above.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  auto fd = connectSocket(AF_UNIX, reinterpret_cast<const sockaddr*>(&sa), len, deadline);
  if (!fd)
    return fd.error().withContext("dial unix " + p + ": ");
  return SocketDialer::adopt(*fd, "unix " + localText(*fd) + "->" + p);
}

}  // namespace mdp::net
