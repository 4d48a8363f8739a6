#pragma once
// Stream sockets: TCP and Unix-domain connections with every wait bound by an absolute
// deadline on the monotonic clock. This is the one place that holds socket system calls;
// it knows nothing of the protocols spoken over it (HTTP, WebSocket, RESP).
//
// Error texts follow the usual network-layer wording, with the operation, the protocol
// and the addresses in front of the cause:
//   "dial tcp 127.0.0.1:8080: connect: connection refused"        (ErrorKind::kNetwork)
//   "dial tcp: lookup nosuch.invalid: no such host"                (ErrorKind::kNetwork)
//   "dial tcp 10.255.255.1:80: i/o timeout"                        (ErrorKind::kTimeout)
//   "read tcp 127.0.0.1:40000->127.0.0.1:8080: i/o timeout"        (ErrorKind::kTimeout)
//   "read tcp 127.0.0.1:40000->127.0.0.1:8080: read: connection reset by peer" (kNetwork)
//   "write tcp 127.0.0.1:40000->127.0.0.1:8080: write: broken pipe"            (kNetwork)
//   "EOF" when the peer closed the stream cleanly                  (ErrorKind::kEof)
//   "read tcp 127.0.0.1:40000->127.0.0.1:8080: interrupted" when a stop was requested
//   (platform/base/interrupt.h) during a wait; connect, lookup and write waits end the
//   same way                                                       (ErrorKind::kInterrupted)
// A caller that was in the middle of a unit of its protocol when the stream ended says
// "unexpected EOF" itself (see unexpectedEof()).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"

namespace mdp::net {

// An absolute point on the monotonic clock (the same clock as SystemClock::monoNowNs),
// or no deadline at all. Waiting until a deadline that has passed fails at once.
class Deadline {
 public:
  // No time limit: waits as long as it takes.
  static Deadline none() { return Deadline(kNone); }
  // The point `monoNs` on the monotonic clock.
  static Deadline at(int64_t monoNs) { return Deadline(monoNs); }
  // `limit` from now (reads the monotonic clock once).
  static Deadline after(Duration limit);

  // The earlier of two deadlines.
  static Deadline earliest(Deadline a, Deadline b) { return a.monoNs_ <= b.monoNs_ ? a : b; }

  bool isNone() const { return monoNs_ == kNone; }
  // Whether the deadline has passed, by the coarse clock (never early, a few milliseconds
  // late at most): cheap enough for every turn of a loop.
  bool passed() const;
  int64_t monoNs() const { return monoNs_; }

 private:
  static constexpr int64_t kNone = INT64_MAX;
  explicit Deadline(int64_t monoNs) : monoNs_(monoNs) {}
  int64_t monoNs_;
};

// The monotonic clock reading that Deadline uses.
int64_t monotonicNowNs();

// A connected byte stream (a socket, or TLS over one). Not thread-safe; one owner.
class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at least one and at most into.size() bytes. Waits until `deadline` for the
  // first byte; bytes already waiting are returned without a wait, as long as the deadline
  // has not passed: once it has, the read fails even when bytes are waiting, so a peer that
  // keeps sending cannot hold a reader past its limit. Returns the number
  // of bytes read, or an Error: kEof "EOF" when the peer closed the stream, kTimeout
  // when the deadline passed, kNetwork for other failures. Requires: !into.empty().
  virtual Result<size_t> read(std::span<char> into, Deadline deadline) = 0;

  // Writes all of `bytes`, waiting until `deadline` at most. Returns an Error (kTimeout,
  // kNetwork) when not everything could be written; some bytes may have gone out.
  virtual Status writeAll(std::string_view bytes, Deadline deadline) = 0;

  // Closes the connection. Later reads and writes fail. Safe to call more than once.
  virtual void close() = 0;

  // Ends reading from another thread: a read waiting on this connection returns soon,
  // with an error, and so does every later one; writing still works and nothing is sent to
  // the peer. The one call that may come from another thread while a read runs; not
  // together with close(). A connection whose reads never wait may leave it as it is.
  virtual void interruptReads() {}

  // "tcp 127.0.0.1:40000->127.0.0.1:8080" or "unix @->/path/to/socket": the text that
  // read and write errors carry after their operation word.
  virtual const std::string& description() const = 0;
};

// A connected TCP or Unix-domain stream socket. Owns its file descriptor; the destructor
// closes it. Reads use the socket in non-blocking mode: a read tries the socket first and
// waits for readiness only when nothing is there, so a busy stream costs one system call
// per read.
class SocketConn final : public Conn {
 public:
  ~SocketConn() override;
  SocketConn(const SocketConn&) = delete;
  SocketConn& operator=(const SocketConn&) = delete;

  Result<size_t> read(std::span<char> into, Deadline deadline) override;
  Status writeAll(std::string_view bytes, Deadline deadline) override;
  void close() override;
  void interruptReads() override;
  const std::string& description() const override { return description_; }

  // Turns TCP keep-alive on, with `idle` before the first probe and between probes.
  // Returns an Error when the socket refuses the setting (e.g. a Unix-domain socket).
  Status setKeepAlive(Duration idle);

  // The underlying descriptor, for layers that run over this socket (TLS); -1 when closed.
  int fd() const { return fd_; }

 private:
  friend class SocketDialer;
  SocketConn(int fd, std::string description);

  int fd_;
  std::string description_;
};

// A new socket of the given family, type and protocol (as socket(2) takes them), closed on
// exec, for a library that connects it itself (libcurl's open-socket hook). Returns the
// descriptor, or -1 with errno set.
int openSocket(int family, int type, int protocol);

// A TCP socket listening on `address` (16 bytes of IPv6, or IPv4-mapped for IPv4, as
// ip.h keeps them; `any` for every interface: IPv6 and IPv4 where the system has IPv6)
// and `port` (0: a free one), closed on exec, for a server library that accepts on it.
// Returns the descriptor, or "listen tcp 127.0.0.1:80: bind: address already in use".
struct Listener {
  int fd = -1;
  std::string address;  // as bound: "127.0.0.1:9464", "[::]:9464"
};
Result<Listener> listenTcp(const std::array<uint8_t, 16>& address, bool any, uint16_t port);

// Ends both directions of a connected socket that another library owns, without closing
// its descriptor: the owner sees the end on its next read or write and closes it.
void shutdownSocket(int fd);
// Closes a descriptor that listenTcp gave and no library took over.
void closeSocket(int fd);

// Connects to "host:port" ("[v6addr]:port" for IPv6 literals; the port may be a
// service name). The host name is looked up and every address it has is tried in turn,
// each with a share of the time left, until one connects. The lookup and the connect are
// both bound by `deadline` (a stalled lookup gives "dial tcp: lookup HOST: i/o timeout",
// ErrorKind::kTimeout; see lookup.h). Returns the connection, or the
// first address's error: "dial tcp 127.0.0.1:8080: connect: connection refused",
// "dial tcp: lookup nosuch.invalid: no such host", "dial tcp 10.255.255.1:80: i/o timeout",
// "dial tcp: address 8080: missing port in address".
Result<std::unique_ptr<SocketConn>> dialTcp(std::string_view address, Deadline deadline);

// Connects to the Unix-domain stream socket at `path`. Errors read
// "dial unix /path: connect: no such file or directory".
Result<std::unique_ptr<SocketConn>> dialUnix(std::string_view path, Deadline deadline);

// Splits "host:port" or "[host]:port" into its two parts (brackets removed). Returns an
// Error ("address h: missing port in address", "address [::1: missing ']' in address",
// "address a:b:c: too many colons in address") when it has no such form.
struct HostPort {
  std::string host;
  std::string port;
};
Result<HostPort> splitHostPort(std::string_view address);

// "host:port", with brackets around a host that holds a colon (an IPv6 literal).
std::string joinHostPort(std::string_view host, std::string_view port);

// The error a caller returns when the stream ended inside one of its protocol units.
inline Error unexpectedEof() {
  return Error("unexpected EOF", ErrorKind::kEof);
}

}  // namespace mdp::net
