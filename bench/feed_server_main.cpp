// A benchmark feed server on 127.0.0.1. On one port it serves the WebSocket tick feed and
// the pipeline statistics endpoint, so the tool can run all of its stages against it.
//
// A WebSocket client (an upgrade request on /ws) gets an endless stream of unmasked text
// frames holding realistic, valid ticks: about 20 symbols walking in small steps, spreads
// of a few basis points, time stamps of "now". The frames are encoded once; every ~100 ms
// only the 13 time stamp digits are rewritten in place, between two whole batches, so the
// feed stays fresh and the hot loop is nothing but large send() calls. A client ping gets
// its pong and a close frame gets its echo, at the next batch boundary.
//
// Plain HTTP: GET /api/admin/pipeline-stats answers a small statistics object whose
// counters follow the feed; every other request gets 404. Connections are kept alive.
//
// It is not a backend: no login, no storage, no compression, no TLS. One thread per
// connection; everything stops by itself after --max-seconds.
//
//   feed_server [--port N] [--symbols N] [--max-seconds S]
//
// --port 0 (the default) picks a free port. The first line on standard output is
// "listening on 127.0.0.1:PORT".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "instruments.h"
#include "platform/text/ascii.h"

namespace {

namespace text = mdp::text;
using mdp::bench::forEachOption;
using mdp::bench::Instrument;
using mdp::bench::kInstruments;
using mdp::bench::kLiquidityProviders;
using mdp::bench::kTickFormat;
using mdp::bench::parseNumber;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";  // RFC 6455 §1.3
constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr size_t kMaxRequestBody = 1024 * 1024;
constexpr size_t kMaxClientFrame = 64 * 1024;
constexpr size_t kFramesPerBatch = 4096;
constexpr auto kRefreshEvery = std::chrono::milliseconds(100);
constexpr auto kSocketTimeout = std::chrono::milliseconds(200);
constexpr int kTimestampDigits = 13;  // milliseconds since 1970 until the year 2286

struct Options {
  int Port = 0;
  int Symbols = 20;
  double MaxSeconds = 600;
};

// What every connection thread shares: the stop signal and the counters the statistics
// endpoint shows.
struct ServerState {
  std::atomic<bool> Stopping{false};
  std::atomic<int64_t> FramesSent{0};
  std::atomic<int64_t> ClientsConnected{0};
};

// ---- small helpers ----------------------------------------------------------------

// True if the comma-separated header value holds `token`, ASCII case ignored.
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (text::equalsIgnoreCase(text::trimBlanks(value.substr(0, comma)), token))
      return true;
    if (comma == std::string_view::npos)
      break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// RFC 6455 §4.2.2: base64(SHA-1(key + GUID)).
std::string acceptValue(std::string_view key) {
  std::string input(key);
  input += kAcceptGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLen, EVP_sha1(), nullptr) != 1) {
    return {};
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLen));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

// Sends all of `data`, riding out the socket's send time-out until the server stops.
bool sendAll(int fd, std::string_view data, const ServerState& state) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (state.Stopping.load(std::memory_order_relaxed))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// ---- the pre-encoded tick batch ----------------------------------------------------

// kFramesPerBatch text frames, round-robin over the symbols, each price a small random
// step from the last. Only the time stamp digits change after construction.
class TickBatch {
 public:
  TickBatch(int symbols, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 0.3);  // in basis points per tick
    std::uniform_real_distribution<double> spreadJitter(0.8, 1.3);
    const size_t instrumentCount = sizeof(kInstruments) / sizeof(kInstruments[0]);
    std::vector<Instrument> books;
    for (int i = 0; i < symbols; ++i) {
      Instrument inst = kInstruments[static_cast<size_t>(i) % instrumentCount];
      books.push_back(inst);
    }
    names_.resize(books.size());
    for (size_t i = 0; i < books.size(); ++i) {
      names_[i] = books[i].Name;
      if (i >= instrumentCount)
        names_[i] += std::to_string(i / instrumentCount);
    }
    bytes_.reserve(kFramesPerBatch * 128);
    char payload[256];
    const std::string placeholder(kTimestampDigits, '0');
    for (size_t f = 0; f < kFramesPerBatch; ++f) {
      size_t s = f % books.size();
      Instrument& book = books[s];
      book.Price *= 1.0 + step(rng) / 10000.0;
      const double spread = book.Price * book.SpreadBp * spreadJitter(rng) / 10000.0;
      const double bid = book.Price - spread / 2;
      const double ask = book.Price + spread / 2;
      int n = std::snprintf(payload, sizeof payload, kTickFormat, names_[s].c_str(), book.Decimals,
                            bid, book.Decimals, ask, book.Decimals, ask - bid, placeholder.c_str(),
                            kLiquidityProviders[f % 3]);
      const size_t len = static_cast<size_t>(n);  // always below 126: a 2-byte header
      bytes_.push_back(static_cast<char>(0x81));  // FIN + text, RFC 6455 §5.2
      bytes_.push_back(static_cast<char>(len));
      const size_t start = bytes_.size();
      bytes_.append(payload, len);
      std::string_view view(payload, len);
      timestampOffsets_.push_back(start + view.find("\"timestamp\":") + 12);
    }
  }

  // Writes `ms` into every frame's time stamp.
  void stamp(int64_t ms) {
    char digits[kTimestampDigits];
    for (int i = kTimestampDigits - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + ms % 10);
      ms /= 10;
    }
    for (size_t off : timestampOffsets_) std::memcpy(&bytes_[off], digits, sizeof digits);
  }

  std::string_view bytes() const { return bytes_; }
  size_t frames() const { return timestampOffsets_.size(); }

 private:
  std::string bytes_;
  std::vector<size_t> timestampOffsets_;
  std::vector<std::string> names_;
};

// ---- the WebSocket side --------------------------------------------------------------

// Reads what the client sent without waiting and answers pings and a close. Client frames
// are masked (RFC 6455 §5.3). Returns false when the stream should end.
bool serviceClient(int fd, std::string& inbound, const ServerState& state) {
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      inbound.append(chunk, static_cast<size_t>(n));
      if (inbound.size() > 2 * kMaxClientFrame)
        return false;
      continue;
    }
    if (n == 0)
      return false;  // the client went away
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      break;
    if (errno != EINTR)
      return false;
  }
  for (;;) {
    const auto* p = reinterpret_cast<const unsigned char*>(inbound.data());
    const size_t avail = inbound.size();
    if (avail < 2)
      return true;
    const int opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    uint64_t len = p[1] & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (avail < 4)
        return true;
      len = (uint64_t{p[2]} << 8) | p[3];
      head = 4;
    } else if (len == 127) {
      if (avail < 10)
        return true;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      head = 10;
    }
    if (len > kMaxClientFrame)
      return false;
    const size_t maskAt = head;
    if (masked)
      head += 4;
    if (avail < head + len)
      return true;
    std::string payload(inbound, head, static_cast<size_t>(len));
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(payload[i] ^ static_cast<char>(p[maskAt + i % 4]));
      }
    }
    inbound.erase(0, head + static_cast<size_t>(len));
    if (opcode == 0x9 && payload.size() <= 125) {  // ping → pong with the same data
      std::string pong{static_cast<char>(0x8A), static_cast<char>(payload.size())};
      pong += payload;
      if (!sendAll(fd, pong, state))
        return false;
    } else if (opcode == 0x8) {  // close → the same code back, then stop
      std::string close{static_cast<char>(0x88), static_cast<char>(payload.size() >= 2 ? 2 : 0)};
      if (payload.size() >= 2)
        close += payload.substr(0, 2);
      sendAll(fd, close, state);
      return false;
    }
  }
}

void streamTicks(int fd, std::string inbound, ServerState& state, uint32_t seed, int symbols) {
  TickBatch batch(symbols, seed);
  batch.stamp(wallClockMs());
  auto stampedAt = SteadyClock::now();
  const auto frames = static_cast<int64_t>(batch.frames());
  while (!state.Stopping.load(std::memory_order_relaxed)) {
    const auto now = SteadyClock::now();
    if (now - stampedAt >= kRefreshEvery) {
      batch.stamp(wallClockMs());
      stampedAt = now;
      if (!serviceClient(fd, inbound, state))
        return;
    }
    if (!sendAll(fd, batch.bytes(), state))
      return;
    state.FramesSent.fetch_add(frames, std::memory_order_relaxed);
  }
}

// ---- HTTP ------------------------------------------------------------------------------

struct Request {
  std::string Method;
  std::string Target;
  std::string Version;
  std::vector<std::pair<std::string, std::string>> Headers;  // names in lower case

  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [k, v] : Headers) {
      if (k == name)
        return std::string_view(v);
    }
    return std::nullopt;
  }
};

std::optional<Request> parseHead(std::string_view head) {
  Request req;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1)
    return std::nullopt;
  req.Method = line.substr(0, sp1);
  req.Target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.Version = line.substr(sp2 + 1);
  head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    if (line.empty())
      break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    req.Headers.emplace_back(text::lowerAscii(text::trimBlanks(line.substr(0, colon))),
                             std::string(text::trimBlanks(line.substr(colon + 1))));
  }
  return req;
}

std::string statsBody(const ServerState& state) {
  const int64_t sent = state.FramesSent.load(std::memory_order_relaxed);
  char body[512];
  int n = std::snprintf(body, sizeof body,
                        "{\"data\":{\"ticks_received\":%lld,\"ticks_processed\":%lld,"
                        "\"ticks_dropped\":0,\"avg_latency_ms\":0.42,\"clients_connected\":%lld,"
                        "\"ohlc_bars_generated\":%lld,\"quotes_distributed\":%lld}}",
                        static_cast<long long>(sent), static_cast<long long>(sent),
                        static_cast<long long>(state.ClientsConnected.load()),
                        static_cast<long long>(sent / 1000), static_cast<long long>(sent));
  return std::string(body, static_cast<size_t>(n));
}

std::string response(std::string_view status, std::string_view type, std::string_view body,
                     bool close) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  if (close)
    out += "\r\nConnection: close";
  out += "\r\n\r\n";
  out += body;
  return out;
}

// Reads until `buffer` holds at least `want` bytes. False on EOF, error or stop.
bool readAtLeast(int fd, std::string& buffer, size_t want, const ServerState& state) {
  char chunk[16 * 1024];
  while (buffer.size() < want) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (state.Stopping.load(std::memory_order_relaxed))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

void serveConnection(int fd, ServerState& state, uint32_t seed, int symbols) {
  const timeval timeout{
      0, static_cast<suseconds_t>(std::chrono::microseconds(kSocketTimeout).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::string buffer;
  char chunk[16 * 1024];
  while (!state.Stopping.load(std::memory_order_relaxed)) {
    size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer.size() > kMaxRequestHead)
        break;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        continue;
      break;
    }
    auto req = parseHead(std::string_view(buffer).substr(0, end + 4));
    buffer.erase(0, end + 4);
    if (!req) {
      sendAll(fd, response("400 Bad Request", "text/plain", "bad request\n", true), state);
      break;
    }
    const std::string_view path = std::string_view(req->Target).substr(0, req->Target.find('?'));
    const auto upgrade = req->header("upgrade");
    if (upgrade && hasToken(*upgrade, "websocket")) {
      const auto key = req->header("sec-websocket-key");
      const auto connection = req->header("connection");
      if (req->Method != "GET" || path != "/ws") {
        sendAll(fd, response("404 Not Found", "text/plain", "not found\n", true), state);
        break;
      }
      if (!key || key->empty() || !connection || !hasToken(*connection, "upgrade")) {
        sendAll(fd, response("400 Bad Request", "text/plain", "bad upgrade\n", true), state);
        break;
      }
      std::string reply =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          acceptValue(*key) + "\r\n\r\n";
      if (!sendAll(fd, reply, state))
        break;
      state.ClientsConnected.fetch_add(1);
      streamTicks(fd, std::move(buffer), state, seed, symbols);
      state.ClientsConnected.fetch_sub(1);
      break;
    }
    // Plain HTTP: drop any body, answer, keep the connection unless asked not to.
    size_t bodyLen = 0;
    if (auto cl = req->header("content-length")) {
      auto [ptr, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), bodyLen);
      if (ec != std::errc() || ptr != cl->data() + cl->size() || bodyLen > kMaxRequestBody) {
        sendAll(fd, response("400 Bad Request", "text/plain", "bad length\n", true), state);
        break;
      }
    }
    if (req->header("transfer-encoding")) {
      sendAll(fd, response("411 Length Required", "text/plain", "no chunks\n", true), state);
      break;
    }
    if (!readAtLeast(fd, buffer, bodyLen, state))
      break;
    buffer.erase(0, bodyLen);
    const auto connection = req->header("connection");
    const bool close = (connection && hasToken(*connection, "close")) || req->Version != "HTTP/1.1";
    std::string reply;
    if (req->Method == "GET" && path == "/api/admin/pipeline-stats") {
      reply = response("200 OK", "application/json", statsBody(state), close);
    } else {
      reply = response("404 Not Found", "text/plain", "404 page not found\n", close);
    }
    if (!sendAll(fd, reply, state) || close)
      break;
  }
  ::close(fd);
}

// ---- options and main --------------------------------------------------------------------

void usage() {
  std::fprintf(stderr,
               "usage: feed_server [--port N] [--symbols N] [--max-seconds S]\n"
               "  --port N         port on 127.0.0.1; 0 picks a free one (default 0)\n"
               "  --symbols N      number of symbols in the feed, 1..1000 (default 20)\n"
               "  --max-seconds S  stop after S seconds (default 600)\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options opts;
  const bool ok = forEachOption(argc, argv, [&opts](std::string_view arg, std::string_view value) {
    if (arg == "--port")
      return parseNumber(value, opts.Port) && opts.Port >= 0 && opts.Port <= 65535;
    if (arg == "--symbols")
      return parseNumber(value, opts.Symbols) && opts.Symbols >= 1 && opts.Symbols <= 1000;
    if (arg == "--max-seconds")
      return parseNumber(value, opts.MaxSeconds) && opts.MaxSeconds > 0;
    return false;
  });
  if (!ok)
    return std::nullopt;
  return opts;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = parseOptions(argc, argv);
  if (!opts) {
    usage();
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("socket");
    return 1;
  }
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(opts->Port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t addrLen = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &addrLen);
  std::printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  ServerState state;
  std::vector<std::thread> threads;
  const auto stopAt = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                               std::chrono::duration<double>(opts->MaxSeconds));
  uint32_t seed = 1;
  while (SteadyClock::now() < stopAt) {
    pollfd pfd{listener, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0)
      continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    threads.emplace_back(serveConnection, fd, std::ref(state), seed++, opts->Symbols);
  }
  state.Stopping.store(true);
  ::close(listener);
  for (auto& t : threads) t.join();
  return 0;
}
