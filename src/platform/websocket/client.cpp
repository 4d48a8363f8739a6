/*
 * Opens a client connection and runs its read loop. dial() turns a URL into a TCP or TLS stream,
 * sends the upgrade request, checks the answer and hands the stream, with any bytes read past the
 * response head, to a Connection. The loop there parses what is buffered, answers control frames
 * as it meets them and goes to the network only when the parser needs more. Two stored errors
 * steer it: failed_ ends reading for good, while writeFailed_ only stops further control frames.
 */
#include "platform/websocket/client.h"

#include <array>
#include <string>

#include "platform/net/tls.h"
#include "platform/websocket/handshake.h"

namespace mdp::websocket {
namespace {

constexpr Duration kControlWriteLimit = std::chrono::seconds(1);
// Checked after a chunk is appended and only while the head is incomplete, so the buffer can pass
// this by up to one chunk, and a head that completes in that chunk is still accepted.
constexpr size_t kMaxResponseHead = 1 << 20;

// Returns null for a code without a name here; closeError then prints the number alone.
const char* closeCodeName(uint16_t code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension missing";
    case 1011:
      return "internal server error";
    case 1012:
      return "service restart";
    case 1013:
      return "try again later";
    case 1014:
      return "bad gateway";
    default:
      return nullptr;
  }
}

// Code 1001 with payload "going" gives "websocket: close 1001 (going away): going". The kind is
// kEof, as for a stream that ended.
Error closeError(const ReadEvent& ev) {
  std::string text = "websocket: close ";
  if (!ev.closeCode) {
    text += "1005 (no status)";
  } else {
    text += std::to_string(*ev.closeCode);
    if (const char* name = closeCodeName(*ev.closeCode))
      text.append(" (").append(name).append(")");
  }
  if (!ev.payload.empty())
    text.append(": ").append(ev.payload);
  return Error(text, ErrorKind::kEof);
}

// Reads until the response head is complete. Returns all bytes read (head and what
// followed it) and the head's length.
Result<std::pair<std::string, size_t>> readResponseHead(net::Conn& conn, net::Deadline deadline) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    // The same deadline goes to each read, so a server that sends its answer in small pieces gains
    // no extra time.
    auto n = conn.read(chunk, deadline);
    if (!n) {
      // An end before the first byte stays a plain EOF; after a partial head it is reported as
      // unexpected.
      if (n.error().kind() == ErrorKind::kEof && !bytes.empty())
        return net::unexpectedEof();
      return n.error();
    }
    bytes.append(chunk, *n);
    // Tests all bytes so far, not just the new chunk, because the end of the head may be split
    // between two reads.
    if (const size_t len = responseHeadLength(bytes); len != 0) {
      return std::make_pair(std::move(bytes), len);
    }
    if (bytes.size() > kMaxResponseHead) {
      return Error("websocket: bad handshake", ErrorKind::kProtocol);
    }
  }
}

}  // namespace

Connection::Connection(std::unique_ptr<net::Conn> conn, bool compression, std::string_view leftover,
                       std::unique_ptr<net::RandomSource> random)
    : conn_(std::move(conn)), reader_(compression), random_(std::move(random)) {
  // The server may send frames right behind its response head. Dropping them would lose messages
  // or start parsing in the middle of a frame.
  reader_.feed(leftover);
}

Status Connection::sendControl(Opcode opcode, std::string_view payload) {
  if (writeFailed_)
    return *writeFailed_;  // part of a frame may be out: nothing may follow it
  std::array<uint8_t, 4> mask{};
  auto ok = random_->fill(mask);
  // A failed random source is not stored in writeFailed_, since no byte of the frame has gone out.
  if (!ok)
    return ok;
  Status sent = conn_->writeAll(encodeClientFrame(opcode, payload, mask),
                                net::Deadline::after(kControlWriteLimit));
  if (!sent)
    writeFailed_ = sent.error();
  return sent;
}

Result<std::string_view> Connection::readMessageSlow(Duration readLimit) {
  if (failed_)
    return *failed_;
  // Empty until the first ping or the first wait, then fixed for the rest of the call, so frames
  // that trickle in cannot extend the limit.
  std::optional<net::Deadline> deadline;
  for (;;) {
    auto ev = reader_.next();
    if (!ev) {
      // RFC 6455 §7.1.7: fail the connection with 1002 (1009 for a message over the cap,
      // §7.4.1) and a short reason.
      std::string_view reason = ev.error().text();
      // Compares the full text, so this has to come before the prefix is cut off below.
      const uint16_t code =
          reason == MessageReader::kTooBig ? kCloseMessageTooBig : kCloseProtocolError;
      constexpr std::string_view kPrefix = "websocket: ";
      if (reason.substr(0, kPrefix.size()) == kPrefix)
        reason.remove_prefix(kPrefix.size());
      (void)sendControl(Opcode::kClose, closePayload(code, reason));
      // The caller gets the full text; only the reason sent to the peer is shortened. The result
      // of sending the close frame does not replace this error.
      failed_ = ev.error();
      return *failed_;
    }
    switch (ev->kind) {
      case ReadEvent::Kind::kMessage:
        return ev->payload;
      case ReadEvent::Kind::kPing: {
        auto ok = sendControl(Opcode::kPong, ev->payload);
        // A pong that times out does not end reading. writeFailed_ is set by then, so later pings
        // get the same timeout back at once, without a write, and are passed over too.
        if (!ok && ok.error().kind() != ErrorKind::kTimeout) {
          failed_ = ok.error();
          return *failed_;
        }
        // Answering buffered pings one after another must not outlast the read's limit.
        if (!deadline) {
          deadline = net::Deadline::after(readLimit);
        } else if (deadline->passed()) {
          failed_ = Error("read " + conn_->description() + ": i/o timeout", ErrorKind::kTimeout);
          return *failed_;
        }
        // Back to the parser without a network read, as more frames may already be buffered.
        continue;
      }
      case ReadEvent::Kind::kClose: {
        const std::string echo = ev->closeCode ? closePayload(*ev->closeCode) : std::string();
        failed_ = closeError(*ev);
        (void)sendControl(Opcode::kClose, echo);
        return *failed_;
      }
      case ReadEvent::Kind::kNeedMore:
        // Leaves the switch, not the loop, and goes on to the read below.
        break;
    }
    if (!deadline)
      deadline = net::Deadline::after(readLimit);
    auto n = conn_->read(reader_.spaceForRead(), *deadline);
    if (!n) {
      // An end of stream between messages is passed on as it is; inside one it means data was cut
      // off.
      failed_ = (n.error().kind() == ErrorKind::kEof && reader_.midMessage()) ? net::unexpectedEof()
                                                                              : n.error();
      return *failed_;
    }
    reader_.commit(*n);
  }
}

void Connection::close() {
  conn_->close();
}

Result<Endpoint> endpointFor(const net::Url& url) {
  const bool tls = url.scheme == "wss";  // the parser gives the scheme in lower case
  if ((url.scheme != "ws" && !tls) || url.hasUserInfo || (tls && url.hostname().empty())) {
    return Error("malformed ws or wss URL", ErrorKind::kOther);
  }
  std::string port = url.port();
  if (port.empty())
    port = tls ? "443" : "80";
  Endpoint e;
  e.tls = tls;
  e.serverName = url.hostname();
  // The host name carries no brackets, so joinHostPort puts them back for IPv6: "::1" and "80"
  // give "[::1]:80".
  e.address = net::joinHostPort(e.serverName, port);
  return e;
}

Result<std::unique_ptr<Connection>> dial(std::string_view rawUrl, const DialOptions& options,
                                         std::unique_ptr<net::RandomSource> random) {
  std::array<uint8_t, 16> nonce{};
  // Runs before the URL is parsed, so a failing random source is reported first, whatever the URL.
  auto filled = random->fill(nonce);
  if (!filled)
    return filled.error();
  const std::string key = handshakeKey(nonce);

  auto url = net::parseUrl(rawUrl, options.secret);
  if (!url)
    return url.error();
  auto endpoint = endpointFor(*url);
  if (!endpoint)
    return endpoint.error();

  const net::Deadline deadline = net::Deadline::after(options.handshakeTimeout);
  auto socket = net::dialTcp(endpoint->address, deadline);
  if (!socket)
    return socket.error();

  std::unique_ptr<net::Conn> conn = std::move(*socket);
  if (endpoint->tls) {
    // Ownership of the TCP connection moves into the TLS layer, and the result takes its place in
    // `conn`. The handshake below is then the same for ws and wss.
    auto secured = net::tlsClient(std::move(conn), endpoint->serverName, deadline, options.tls);
    if (!secured)
      return secured.error();
    conn = std::move(*secured);
  }

  auto sent =
      conn->writeAll(upgradeRequest(*url, key, options.userAgent, options.extraHeader), deadline);
  if (!sent)
    return sent.error();  // `conn` closes as it goes out of scope
  auto response = readResponseHead(*conn, deadline);
  if (!response)
    return response.error();
  // These refer into `response`, which ends with this function. The leftover view passed to the
  // Connection is valid only until then.
  const auto& [bytes, headLength] = *response;
  auto answer = checkUpgradeResponse(std::string_view(bytes).substr(0, headLength), key);
  if (!answer)
    return answer.error();

  // The handshake deadline ends here: later reads and writes carry their own.
  return std::make_unique<Connection>(std::move(conn), answer->compression,
                                      std::string_view(bytes).substr(headLength),
                                      std::move(random));
}

}  // namespace mdp::websocket
