#pragma once
// A Redis client for one server address. It opens its connection on the first command
// (over TLS when asked), sets each new connection up (HELLO 3, with AUTH when it has
// credentials; the maintenance-notification opt-in; CLIENT SETINFO; SELECT for a database
// other than 0), sends commands as RESP arrays of bulk strings, retries the failures that
// are worth retrying, and keeps the one idle connection for the next command. It sends no
// SETNAME or READONLY, runs no health checks and knows nothing of what the keys hold.
//
// Commands run one at a time (concurrent callers are serialised). The only thread of its
// own is the background reconnection of the Dialer (see dialer.h).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/net/tls.h"
#include "platform/redis/dialer.h"
#include "platform/redis/endpoint.h"
#include "platform/redis/resp_reader.h"
#include "platform/redis/resp_value.h"
#include "platform/redis/retry.h"

namespace mdp::redis {

// The most a reply may hold: bytes in all, and elements of its aggregates together. A
// larger reply is a protocol error; the connection is dropped and the command fails.
inline constexpr size_t kMaxReplyBytes = size_t{1} << 20;
inline constexpr int64_t kMaxReplyElements = 1024;
// Commands per round trip of llenPipelined().
inline constexpr size_t kPipelineBatch = 1000;

// The client-wide state of the maintenance-notification opt-in. It moves once, from
// kUndecided to kOn or kOff, at the first set-up that gets an answer to it.
enum class OptInState { kUndecided, kOn, kOff };

// A login for every new connection. An empty username means the server's "default" user
// in HELLO, and AUTH with the password alone for a server without HELLO.
struct Credentials {
  std::string username;
  std::string password;
};

struct ClientOptions {
  DiagnosticSink diagnostics;       // the dialer's lines; may be empty
  std::optional<Credentials> auth;  // none: no AUTH, as for an open server
  int64_t database = 0;             // other than 0: SELECT after the set-up
  // TLS over the TCP connection: the name sent as SNI and checked against the server's
  // certificate, and what is added to the TLS defaults (may be null).
  bool tls = false;
  std::string serverName;
  std::shared_ptr<const net::TlsConfig> tlsSettings;
  // The rest replace the real world in tests; when unset the client uses the network
  // (TCP with a 5-minute keep-alive, or a Unix-domain socket for an address starting
  // with "/"), the system clock, real sleeps and its own random source.
  DialFunc dial;
  SleepFunc sleep;
  RandomBelow random;
  const Clock* wallClock = nullptr;  // must outlive the client
  unsigned processors = 0;           // 0: the processors the machine reports
  Duration readTimeout = std::chrono::seconds(3);
  Duration writeTimeout = std::chrono::seconds(3);
};

// LLEN's reply as a length: an integer, or a string or big number holding a decimal one;
// any other reply, and a failed command, is an Error.
Result<int64_t> llenValue(Result<RespValue> reply);

class Client {
 public:
  // Makes the client; opens nothing and sends nothing. An empty address means
  // "localhost:6379".
  explicit Client(std::string address, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one command and returns its reply. An error reply comes back as an Error of
  // ErrorKind::kServerReply whose text is the reply without its "-". Other failures carry
  // the network layer's text ("dial tcp 127.0.0.1:6379: connect: connection refused",
  // "read tcp …: i/o timeout", "EOF", the TLS layer's "tls: …") or, for a failed
  // connection set-up, only its cause ("i/o timeout", "EOF"). A refused login or SELECT
  // fails the set-up with the server's reply, console-safe (control bytes and invalid
  // UTF-8 escaped), as a kServerReply Error: "WRONGPASS invalid username-password pair or
  // user is disabled.".
  Result<RespValue> command(std::span<const std::string_view> args);
  Result<RespValue> command(std::initializer_list<std::string_view> args);

  // "ping": success for any single-value reply; an error, null or aggregate reply fails.
  Status ping();

  // "llen" key: the integer replied (also a status, string or big number holding a
  // decimal integer); any other reply is an Error.
  Result<int64_t> llen(std::string_view key);

  // "llen" for every key, in order, pipelined: the commands go out in batches of
  // kPipelineBatch, each written at once and its replies read in order, so a batch costs
  // one round trip. One result per key, as llen() gives it. A batch that fails on its
  // connection is tried again for its keys not yet answered, as command() retries. Nothing
  // waits past `deadline` (opening and setting up a connection included): the keys not
  // answered by then fail with "i/o timeout" (ErrorKind::kTimeout).
  std::vector<Result<int64_t>> llenPipelined(std::span<const std::string> keys,
                                             net::Deadline deadline);

  // Each command (its arguments) with its reply, sent and retried as llenPipelined sends its
  // LLENs, under the same `deadline`: kPipelineBatch commands a round trip. An error reply
  // is that command's Error of ErrorKind::kServerReply, its text the reply without "-".
  std::vector<Result<RespValue>> pipelined(std::span<const std::vector<std::string>> commands,
                                           net::Deadline deadline);

  const std::string& address() const { return address_; }
  EndpointType endpointType() const { return endpointType_; }
  OptInState optInState() const;
  // Pushes the server sent unasked while a reply was awaited; read and set aside.
  uint64_t pushesSetAside() const;

 private:
  struct Connection;

  Result<RespValue> attempt(std::span<const std::string_view> args, bool& timeoutRetryable);
  Result<std::unique_ptr<Connection>> newConnection();
  // The idle connection, or a new one.
  Result<std::unique_ptr<Connection>> takeConnection();
  Status setUp(Connection& conn);
  Result<RespValue> readReply(Connection& conn, net::Deadline deadline);
  Status attemptBatch(std::span<const std::vector<std::string>> commands,
                      std::vector<Result<RespValue>>& out, bool& timeoutRetryable);
  // `wait` from now, or cap_ when that comes first.
  net::Deadline limit(Duration wait) const;

  std::string address_;
  EndpointType endpointType_;
  ClientOptions options_;
  std::unique_ptr<Clock> ownClock_;
  std::unique_ptr<Dialer> dialer_;

  mutable std::mutex mu_;  // one command at a time; guards what follows
  std::unique_ptr<Connection> idle_;
  OptInState optIn_ = OptInState::kUndecided;
  uint64_t pushes_ = 0;
  net::Deadline cap_ = net::Deadline::none();  // the bound of the call under way, if any
};

}  // namespace mdp::redis
