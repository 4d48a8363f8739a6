/*
 * Carries out Redis commands over one reusable connection, retrying the failures that shouldRetry
 * accepts. A command takes the idle connection or has the Dialer open one, which first goes
 * through setUp(); the command is then encoded and written, readReply() reads the answer, and the
 * connection becomes idle again. A connection whose write or read failed is closed instead.
 * command() and pipelined() hold mu_ for their whole run, so the private methods use idle_,
 * optIn_, pushes_ and cap_ without locking. pipelined() also sets cap_, the deadline that limit()
 * applies to writes and reads, and clears it before returning.
 */
#include "platform/redis/client.h"

#include <charconv>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/interrupt.h"
#include "platform/base/version.h"
#include "platform/redis/resp_writer.h"
#include "platform/text/console_safe.h"

namespace mdp::redis {

// One open connection with the bytes read from it that no reply has taken yet.
struct Client::Connection {
  std::unique_ptr<net::Conn> Conn;
  RespReader Reader{
      RespLimits{.maxReplyBytes = kMaxReplyBytes, .maxReplyElements = kMaxReplyElements}};
};

namespace {

// What a command returns when a stop request ended its pauses.
Error interruptedError() {
  return Error(std::string(interrupt::kInterruptedText), ErrorKind::kInterrupted);
}

constexpr const char* kDefaultAddress = "localhost:6379";
constexpr Duration kKeepAlive = std::chrono::minutes(5);

// Copies what it needs out of `options`, because the function it returns is itself stored in the
// client's options_.
DialFunc networkDial(std::string address, const ClientOptions& options) {
  return [address = std::move(address), tls = options.tls, serverName = options.serverName,
          settings =
              options.tlsSettings](net::Deadline deadline) -> Result<std::unique_ptr<net::Conn>> {
    if (!address.empty() && address.front() == '/') {
      auto conn = net::dialUnix(address, deadline);
      if (!conn) {
        return conn.error();
      }
      return std::unique_ptr<net::Conn>(std::move(*conn));
    }
    auto conn = net::dialTcp(address, deadline);
    if (!conn) {
      return conn.error();
    }
    (void)(*conn)->setKeepAlive(kKeepAlive);  // a socket without keep-alive still serves
    if (tls) {
      auto secured = net::tlsClient(std::move(*conn), serverName, deadline, settings.get());
      if (!secured) {
        return secured.error();
      }
      return std::unique_ptr<net::Conn>(std::move(*secured));
    }
    return std::unique_ptr<net::Conn>(std::move(*conn));
  };
}

// Gives numbers from 0 to bound - 1: the distribution includes both ends, so a bound of 6 gives 0
// to 5. The bound must be at least 1, as 0 - 1 wraps round to the largest uint64_t. Copies of the
// function share one engine, which has no lock of its own; the retry loops draw from it with mu_
// held.
RandomBelow ownRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](uint64_t bound) {
    return std::uniform_int_distribution<uint64_t>(0, bound - 1)(*engine);
  };
}

// A failure during the set-up keeps only its cause: "read tcp a->b: i/o timeout" becomes
// "i/o timeout"; "EOF" stays as it is.
Error causeOnly(const Error& error, const net::Conn& conn) {
  for (std::string_view op : {"read ", "write "}) {
    const std::string prefix = std::string(op) + conn.description() + ": ";
    if (error.text().compare(0, prefix.size(), prefix) == 0) {
      // The kind is kept because command() and pipelined() decide on a retry from the shortened
      // error too.
      return Error(error.text().substr(prefix.size()), error.kind());
    }
  }
  return error;
}

// Accepts a string only when the number takes up all of it: "12" gives 12, while "12a" stops at
// the "a" and fails. An empty string, a leading "+" or space, and a value outside int64_t fail as
// well.
bool parseDecimal(std::string_view s, int64_t& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

Result<int64_t> llenValue(Result<RespValue> reply) {
  if (!reply) {
    return reply.error();
  }
  switch (reply->Type) {
    case RespType::kInteger:
      return reply->Integer;
    case RespType::kSimpleString:
    case RespType::kBulkString:
    case RespType::kBigNumber: {
      int64_t value = 0;
      if (parseDecimal(reply->Text, value)) {
        return value;
      }
      return Error("redis: can't parse int reply: " + reply->Text, ErrorKind::kProtocol);
    }
    case RespType::kNull:
      return Error("redis: nil", ErrorKind::kOther);
    default:
      return Error("redis: unexpected reply type to llen", ErrorKind::kProtocol);
  }
}

// Fills each gap in options_ before building the Dialer, which receives the final values.
// endpointType_ is computed from address_, so address_ must stay declared before it; an empty
// address is then judged as "localhost:6379".
Client::Client(std::string address, ClientOptions options)
    : address_(address.empty() ? std::string(kDefaultAddress) : std::move(address)),
      endpointType_(endpointTypeFor(address_)),
      options_(std::move(options)) {
  if (!options_.dial) {
    options_.dial = networkDial(address_, options_);
  }
  if (!options_.sleep) {
    options_.sleep = [](Duration d) { interrupt::sleepFor(d); };  // cut short by a stop
  }
  if (!options_.random) {
    options_.random = ownRandom();
  }
  if (options_.wallClock == nullptr) {
    // ownClock_ is declared before dialer_ and so destroyed after it, which keeps this pointer
    // valid for the Dialer's whole life.
    ownClock_ = std::make_unique<SystemClock>();
    options_.wallClock = ownClock_.get();
  }
  unsigned processors = options_.processors;
  if (processors == 0) {
    processors = std::thread::hardware_concurrency();
  }
  // hardware_concurrency() may return 0 when the count is unknown. With 1 processor the failure
  // limit is 10, with 8 it is 80.
  if (processors == 0) {
    processors = 1;
  }
  DialerSettings dialing;
  dialing.dial = options_.dial;
  dialing.diagnostics = options_.diagnostics;
  dialing.sleep = options_.sleep;
  dialing.wallClock = options_.wallClock;
  dialing.failureLimit = 10 * processors;
  dialer_ = std::make_unique<Dialer>(std::move(dialing));
}

// Defined here because destroying idle_ needs the complete Connection type, which the header only
// declares.
Client::~Client() = default;

OptInState Client::optInState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return optIn_;
}

uint64_t Client::pushesSetAside() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pushes_;
}

Result<RespValue> Client::command(std::initializer_list<std::string_view> args) {
  return command(std::span<const std::string_view>(args.begin(), args.size()));
}

// Makes at most kMaxRetries + 1 attempts, with a pause before each one but the first. Other
// callers wait through the pauses as well, since the lock is held to the end.
Result<RespValue> Client::command(std::span<const std::string_view> args) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Error> last;
  for (int attemptNo = 0; attemptNo <= kMaxRetries; ++attemptNo) {
    if (attemptNo > 0) {
      options_.sleep(retryBackoff(attemptNo, options_.random));
      if (interrupt::requested()) {
        return interruptedError();
      }
    }
    bool timeoutRetryable = false;
    auto reply = attempt(args, timeoutRetryable);
    if (reply) {
      return reply;
    }
    last = reply.error();
    if (!shouldRetry(*last, timeoutRetryable)) {
      break;
    }
  }
  return *last;
}

// One try on one connection. `timeoutRetryable` stays false, as the caller set it, while a
// connection is opened and set up, so that shouldRetry can tell a time limit met there from one
// met by the command itself.
Result<RespValue> Client::attempt(std::span<const std::string_view> args, bool& timeoutRetryable) {
  auto taken = takeConnection();
  if (!taken) {
    return taken.error();
  }
  std::unique_ptr<Connection> conn = std::move(*taken);
  timeoutRetryable = true;  // from here on a time limit is the command's own
  if (Status sent = conn->Conn->writeAll(encodeCommand(args), limit(options_.writeTimeout));
      !sent) {
    conn->Conn->close();
    return sent.error();
  }
  auto reply = readReply(*conn, limit(options_.readTimeout));
  if (!reply) {
    // Not returned to idle_: the reply may still arrive late and would be taken for the answer to
    // the next command.
    conn->Conn->close();
    return reply.error();
  }
  if (reply->Type == RespType::kError) {
    Error serverError(reply->Text, ErrorKind::kServerReply);
    if (keepsConnection(serverError)) {
      idle_ = std::move(conn);
    } else {
      conn->Conn->close();
    }
    return serverError;
  }
  idle_ = std::move(conn);
  return reply;
}

// Returns the next reply that is not a push. The reader is asked before the socket, since one read
// may have brought several replies and a further read could wait for bytes that do not come. The
// deadline is a fixed moment, so pushes do not lengthen the wait.
Result<RespValue> Client::readReply(Connection& conn, net::Deadline deadline) {
  char buffer[16 * 1024];
  for (;;) {
    auto next = conn.Reader.next();
    if (!next) {
      return next.error();
    }
    if (next->has_value()) {
      if ((*next)->Type == RespType::kPush) {
        ++pushes_;  // unasked: set aside, the reply is still to come
        continue;
      }
      return std::move(**next);
    }
    auto n = conn.Conn->read(std::span<char>(buffer, sizeof buffer), deadline);
    if (!n) {
      return n.error();
    }
    conn.Reader.feed(std::string_view(buffer, *n));
  }
}

Result<std::unique_ptr<Client::Connection>> Client::takeConnection() {
  if (idle_) {
    return std::move(idle_);
  }
  return newConnection();
}

Result<std::unique_ptr<Client::Connection>> Client::newConnection() {
  auto opened = dialer_->open(cap_);
  if (!opened) {
    return opened.error();
  }
  auto conn = std::make_unique<Connection>();
  conn->Conn = std::move(*opened);
  if (Status ready = setUp(*conn); !ready) {
    conn->Conn->close();
    return causeOnly(ready.error(), *conn->Conn);
  }
  return conn;
}

// The steps every new connection goes through before its first command.
Status Client::setUp(Connection& conn) {
  // `replies` must equal the number of commands in `wire`: a reply left unread would be taken for
  // the answer to the following step. One deadline covers all of the replies together.
  auto exchange = [&](const std::string& wire, size_t replies) -> Result<std::vector<RespValue>> {
    if (Status sent = conn.Conn->writeAll(wire, limit(options_.writeTimeout)); !sent) {
      return sent.error();
    }
    const net::Deadline deadline = limit(options_.readTimeout);
    std::vector<RespValue> out;
    while (out.size() < replies) {
      auto reply = readReply(conn, deadline);
      if (!reply) {
        return reply.error();
      }
      out.push_back(std::move(*reply));
    }
    return out;
  };

  // HELLO 3: an error reply (no HELLO, or authentication wanted first) leaves the
  // connection in the server's default protocol. With credentials HELLO carries AUTH, and
  // after an error reply AUTH alone logs in (a server without HELLO, or one that refused
  // HELLO: its reply to AUTH is the one that counts).
  const auto refused = [](const RespValue& reply) {
    return Error(text::consoleSafe(reply.Text), ErrorKind::kServerReply);
  };
  if (options_.auth) {
    const Credentials& auth = *options_.auth;
    const std::string_view user =
        auth.username.empty() ? std::string_view("default") : std::string_view(auth.username);
    auto hello = exchange(encodeCommand({"hello", "3", "auth", user, auth.password}), 1);
    if (!hello) {
      return hello.error();
    }
    if (hello->front().Type == RespType::kError) {
      auto login =
          exchange(auth.username.empty() ? encodeCommand({"auth", auth.password})
                                         : encodeCommand({"auth", auth.username, auth.password}),
                   1);
      if (!login) {
        return login.error();
      }
      if (login->front().Type == RespType::kError) {
        return refused(login->front());
      }
    }
  } else if (auto hello = exchange(encodeCommand({"hello", "3"}), 1); !hello) {
    return hello.error();
  }

  // Both kUndecided and kOn send the opt-in. An error turns kUndecided into kOff for the client's
  // lifetime, but after an earlier success it fails the set-up.
  if (optIn_ != OptInState::kOff) {
    auto optIn = exchange(encodeCommand({"client", "maint_notifications", "on",
                                         "moving-endpoint-type", endpointTypeName(endpointType_)}),
                          1);
    if (!optIn) {
      return optIn.error();
    }
    const RespValue& reply = optIn->front();
    if (reply.Type != RespType::kError) {
      optIn_ = OptInState::kOn;
    } else if (optIn_ == OptInState::kUndecided) {
      optIn_ = OptInState::kOff;  // a server without the feature; not asked again
    } else {
      return Error(reply.Text, ErrorKind::kServerReply);
    }
  }

  // Both identification commands go out together; error replies (no CLIENT SETINFO)
  // are ignored.
  auto setInfo = exchange(encodeCommand({"client", "setinfo", "LIB-NAME", kToolName}) +
                              encodeCommand({"client", "setinfo", "LIB-VER", kReleaseVersion}),
                          2);
  if (!setInfo) {
    return setInfo.error();
  }

  // The selected database belongs to the connection, so a reconnect has to select it again.
  if (options_.database != 0) {
    auto select = exchange(encodeCommand({"select", std::to_string(options_.database)}), 1);
    if (!select) {
      return select.error();
    }
    if (select->front().Type == RespType::kError) {
      return refused(select->front());
    }
  }
  return Status::success();
}

Status Client::ping() {
  auto reply = command({"ping"});
  if (!reply) {
    return reply.error();
  }
  switch (reply->Type) {
    case RespType::kNull:
      return Error("redis: nil", ErrorKind::kOther);
    case RespType::kArray:
    case RespType::kMap:
    case RespType::kSet:
    case RespType::kPush:
      return Error("redis: unexpected aggregate reply to ping", ErrorKind::kProtocol);
    default:
      return Status::success();
  }
}

Result<int64_t> Client::llen(std::string_view key) {
  return llenValue(command({"llen", key}));
}

// Reads cap_, so the caller must hold mu_. Outside pipelined() cap_ is none and the wait alone
// counts.
net::Deadline Client::limit(Duration wait) const {
  return net::Deadline::earliest(net::Deadline::after(wait), cap_);
}

// Takes no lock itself, because pipelined() locks mu_ and a std::mutex must not be locked twice by
// one thread.
std::vector<Result<int64_t>> Client::llenPipelined(std::span<const std::string> keys,
                                                   net::Deadline deadline) {
  std::vector<std::vector<std::string>> commands;
  commands.reserve(keys.size());
  for (const std::string& key : keys) commands.push_back({"llen", key});
  std::vector<Result<int64_t>> out;
  out.reserve(keys.size());
  for (Result<RespValue>& reply : pipelined(commands, deadline)) {
    if (reply && reply->Type == RespType::kError)
      reply = Error(reply->Text, ErrorKind::kServerReply);
    out.emplace_back(llenValue(std::move(reply)));
  }
  return out;
}

// `out` doubles as the progress mark: its size is the index of the first command without a result.
// A pass of the outer loop fills it up to `end`, with replies or with the batch's failure, so it
// finishes with one result per command, in order. Unless a stop was requested, the batch after a
// failed one is still tried.
std::vector<Result<RespValue>> Client::pipelined(std::span<const std::vector<std::string>> commands,
                                                 net::Deadline deadline) {
  std::span<const std::vector<std::string>> keys = commands;
  std::lock_guard<std::mutex> lock(mu_);
  cap_ = deadline;
  auto passed = [&deadline] {
    return !deadline.isNone() && net::monotonicNowNs() >= deadline.monoNs();
  };
  std::vector<Result<RespValue>> out;
  out.reserve(keys.size());
  while (out.size() < keys.size()) {
    if (interrupt::requested()) {  // no further batch is sent
      out.resize(keys.size(), interruptedError());
      break;
    }
    // With 2500 commands `end` is 1000, then 2000, then 2500.
    const size_t end = std::min(out.size() + kPipelineBatch, keys.size());
    std::optional<Error> last;
    for (int attemptNo = 0; attemptNo <= kMaxRetries && out.size() < end && !passed();
         ++attemptNo) {
      if (attemptNo > 0) {
        const Duration pause = retryBackoff(attemptNo, options_.random);
        // pause.count() is added to nanoseconds, so this sum relies on Duration counting
        // nanoseconds too.
        if (!deadline.isNone() && net::monotonicNowNs() + pause.count() >= deadline.monoNs()) {
          break;
        }
        options_.sleep(pause);
        if (interrupt::requested()) {
          last = interruptedError();
          break;
        }
      }
      bool timeoutRetryable = false;
      // Starts at the first unanswered command: if 499 replies of the second batch came before a
      // failure, the retry begins at index 1499.
      Status done = attemptBatch(keys.subspan(out.size(), end - out.size()), out, timeoutRetryable);
      if (done) {
        break;
      }
      last = done.error();
      if (!shouldRetry(*last, timeoutRetryable)) {
        break;
      }
    }
    // The keys of the batch still unanswered share its failure.
    const bool interrupted = last && last->kind() == ErrorKind::kInterrupted;
    // Once the deadline has passed the error is "i/o timeout" whatever came last, except after a
    // stop request, which keeps its own kind. `last` is empty when the deadline had passed before
    // the first attempt.
    const Error why =
        last && (interrupted || !passed()) ? *last : Error("i/o timeout", ErrorKind::kTimeout);
    while (out.size() < end) {
      out.push_back(why);
    }
  }
  // Without this the next command() would inherit a deadline that may have passed.
  cap_ = net::Deadline::none();
  return out;
}

// Writes the commands at once and appends the replies to `out` as they are read. On a failure the
// replies already appended stay, and pipelined() resumes after them.
Status Client::attemptBatch(std::span<const std::vector<std::string>> keys,
                            std::vector<Result<RespValue>>& out, bool& timeoutRetryable) {
  auto taken = takeConnection();
  if (!taken) {
    return taken.error();
  }
  std::unique_ptr<Connection> conn = std::move(*taken);
  timeoutRetryable = true;
  std::string wire;
  std::vector<std::string_view> args;
  for (const std::vector<std::string>& command : keys) {
    args.assign(command.begin(), command.end());
    wire += encodeCommand(args);
  }
  if (Status sent = conn->Conn->writeAll(wire, limit(options_.writeTimeout)); !sent) {
    conn->Conn->close();
    return sent.error();
  }
  const net::Deadline readBy = limit(options_.readTimeout);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto reply = readReply(*conn, readBy);
    if (!reply) {
      conn->Conn->close();
      return reply.error();
    }
    // An error reply takes its command's place in `out`, which keeps results lined up with
    // commands; it does not fail the batch and is not retried.
    if (reply->Type == RespType::kError) {
      out.emplace_back(Error(reply->Text, ErrorKind::kServerReply));  // this key's answer
    } else {
      out.emplace_back(std::move(*reply));
    }
  }
  idle_ = std::move(conn);
  return Status::success();
}

}  // namespace mdp::redis
