// The raw drain: the fastest possible WebSocket feed client, as a ceiling to measure any
// real client against. It opens the feed on 127.0.0.1 (a plain RFC 6455 handshake, the
// accept value checked), then only reads into a large buffer for the given time and
// counts bytes and frames, looking at no more of each frame than its header.
//
// It does not join fragments, inflate, validate, answer pings or decode ticks.
//
//   raw_drain --port N [--seconds S] [--path /ws?token=bench]
//
// Prints one line: "raw_drain: F frames, B bytes in T s: R frames/s, M MB/s, cpu C s", where
// C is the process's user and system time, so that a rate per CPU second can be worked out
// on a machine shared with other work.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_options.h"
#include "platform/text/ascii.h"

namespace {

namespace text = mdp::text;
using mdp::bench::forEachOption;
using mdp::bench::parseNumber;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";  // RFC 6455 §1.3
constexpr size_t kReadBuffer = size_t{4} << 20;  // as large as the tool's reads
constexpr size_t kMaxResponseHead = 16 * 1024;

struct Options {
  int Port = 0;
  double Seconds = 5;
  std::string Path = "/ws?token=bench";
};

std::string base64(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string acceptValue(const std::string& key) {
  std::string input = key + std::string(kAcceptGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  EVP_Digest(input.data(), input.size(), digest, &digestLen, EVP_sha1(), nullptr);
  return base64(digest, digestLen);
}

// Counts frames in a byte stream cut anywhere. Only headers are parsed (RFC 6455 §5.2);
// payload bytes are skipped without being looked at.
class FrameCounter {
 public:
  void feed(const unsigned char* p, size_t n) {
    size_t pos = 0;
    while (pos < n) {
      if (skip_ > 0) {
        size_t take = skip_ < n - pos ? static_cast<size_t>(skip_) : n - pos;
        pos += take;
        skip_ -= take;
        continue;
      }
      // Header: take bytes into head_ until it is complete. The common case (the whole
      // header in this chunk) copies at most 14 bytes.
      while (headLen_ < 2 && pos < n) head_[headLen_++] = p[pos++];
      if (headLen_ < 2)
        return;
      const unsigned len7 = head_[1] & 0x7Fu;
      const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
      while (headLen_ < need && pos < n) head_[headLen_++] = p[pos++];
      if (headLen_ < need)
        return;
      uint64_t len = len7;
      if (len7 == 126) {
        len = (uint64_t{head_[2]} << 8) | head_[3];
      } else if (len7 == 127) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | head_[2 + i];
      }
      if ((head_[0] & 0x08) == 0) {
        ++frames_;  // data or continuation frame
      } else {
        ++controlFrames_;
      }
      skip_ = len;
      headLen_ = 0;
    }
  }

  uint64_t frames() const { return frames_; }
  uint64_t controlFrames() const { return controlFrames_; }

 private:
  unsigned char head_[14] = {};
  size_t headLen_ = 0;
  uint64_t skip_ = 0;
  uint64_t frames_ = 0;
  uint64_t controlFrames_ = 0;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options opts;
  const bool ok = forEachOption(argc, argv, [&opts](std::string_view arg, std::string_view value) {
    if (arg == "--port")
      return parseNumber(value, opts.Port) && opts.Port > 0 && opts.Port <= 65535;
    if (arg == "--seconds")
      return parseNumber(value, opts.Seconds) && opts.Seconds > 0 && opts.Seconds <= 3600;
    if (arg == "--path") {
      opts.Path = value;
      return !value.empty() && value[0] == '/';
    }
    return false;
  });
  if (!ok || opts.Port == 0)
    return std::nullopt;
  return opts;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0 && errno != EINTR)
      return false;
    if (n > 0)
      data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Case-insensitive search for a header's value in a response head.
std::optional<std::string> headerValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t eol = head.find("\r\n", start);
    std::string_view line = head.substr(start, eol - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && text::equalsIgnoreCase(line.substr(0, colon), name))
      return std::string(text::trimBlanks(line.substr(colon + 1)));
    pos = eol;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = parseOptions(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "usage: raw_drain --port N [--seconds S] [--path /ws?token=bench]\n");
    return 2;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("raw_drain: socket");
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(opts->Port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval timeout{1, 0};  // no read waits longer than this
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("raw_drain: connect");
    return 1;
  }

  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    std::fprintf(stderr, "raw_drain: no random bytes\n");
    return 1;
  }
  const std::string key = base64(nonce, sizeof nonce);
  const std::string request = "GET " + opts->Path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(opts->Port) +
                              "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n\r\n";
  if (!sendAll(fd, request)) {
    std::perror("raw_drain: send");
    return 1;
  }

  std::vector<unsigned char> buffer(kReadBuffer);
  std::string head;
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      std::fprintf(stderr, "raw_drain: no handshake response\n");
      return 1;
    }
    head.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    headEnd = head.find("\r\n\r\n");
    if (headEnd == std::string::npos && head.size() > kMaxResponseHead) {
      std::fprintf(stderr, "raw_drain: handshake response too long\n");
      return 1;
    }
  }
  const std::string_view status(head.data(), head.find("\r\n"));
  const auto accept =
      headerValue(std::string_view(head).substr(0, headEnd + 2), "Sec-WebSocket-Accept");
  if (status.substr(0, 13) != "HTTP/1.1 101 " || !accept || *accept != acceptValue(key)) {
    std::fprintf(stderr, "raw_drain: bad handshake: %.*s\n", static_cast<int>(status.size()),
                 status.data());
    return 1;
  }

  FrameCounter counter;
  uint64_t bytes = head.size() - (headEnd + 4);
  counter.feed(reinterpret_cast<const unsigned char*>(head.data()) + headEnd + 4, bytes);

  const auto start = SteadyClock::now();
  const auto stopAt = start + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(opts->Seconds));
  auto now = start;
  bool ended = false;
  while (now < stopAt) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    now = SteadyClock::now();
    if (n > 0) {
      bytes += static_cast<uint64_t>(n);
      counter.feed(buffer.data(), static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ended = true;  // closed, failed or silent for a second
      break;
    }
  }
  ::close(fd);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double seconds = std::chrono::duration<double>(now - start).count();
  std::printf(
      "raw_drain: %llu frames, %llu bytes in %.3f s: %.0f frames/s, %.1f MB/s, cpu %.3f s%s\n",
      static_cast<unsigned long long>(counter.frames()), static_cast<unsigned long long>(bytes),
      seconds, static_cast<double>(counter.frames()) / seconds,
      static_cast<double>(bytes) / seconds / 1e6, cpu, ended ? " (feed ended early)" : "");
  return ended ? 1 : 0;
}
