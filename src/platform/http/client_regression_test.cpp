// Faults found by the fault-injection runs of the whole tool, reduced to the client alone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http/client.h"
#include "platform/net/testing/loopback_server.h"

namespace mdp::http {
namespace {

// `size` blanks as one gzip member: a few kilobytes on the wire.
std::string gzipOfBlanks(size_t size) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::string block(1 << 16, ' ');
  std::string out;
  char buf[1 << 14];
  for (size_t left = size; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const size_t n = std::min(left, block.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// A loopback server that answers one request with `response` and then keeps the
// connection open until the client closes it or the server is destroyed.
net::testing::LoopbackServer oneAnswer(std::string response) {
  return net::testing::LoopbackServer([response = std::move(response)](int conn) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0)
        return;
      head.append(buf, static_cast<size_t>(n));
    }
    (void)!write(conn, response.data(), response.size());
    while (read(conn, buf, sizeof buf) > 0) {
    }
  });
}

// A gzip body whose whole compressed form arrives in one read: the call's time limit must
// still end it while the body is being inflated and handed on (libcurl looks at the limit
// only between reads; a 1 MB body that inflates to 1 GiB once took 26 s against 5 s).
TEST(ClientRegressionTest, TimeLimitHoldsWhileAGzipBodyInflates) {
  globalInit();
  const std::string body = gzipOfBlanks(size_t{16} << 20);
  const auto server = oneAnswer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
  Client client{ClientConfig{}};
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/admin/pipeline-stats";
  request.timeout = std::chrono::milliseconds(300);
  // A consumer that takes a millisecond for every piece: 16 MiB in pieces of at most
  // 16 KiB take at least a second.
  size_t pieces = 0;
  const auto start = std::chrono::steady_clock::now();
  auto r = client.send(request, [&pieces](std::string_view) {
    ++pieces;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok()) << "the whole body was read, in " << pieces << " pieces";
  if (!r.ok()) {
    EXPECT_EQ(r.error().text(),
              "context deadline exceeded (Client.Timeout or context cancellation while reading "
              "body)");
  }
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

// A 307/308 to the login once carried the password to whatever origin it named. A body is
// repeated only to the same scheme, host and port; elsewhere the call fails naming its own
// URL (password masked) before any connection is made. Without a body the redirect is
// followed as before. The targets are a closed port or the answering server itself, which
// takes no second connection: a followed redirect would end in another error.
TEST(ClientRegressionTest, ABodyIsNeverRepeatedToAnotherOrigin) {
  globalInit();
  const std::string closed = std::to_string(net::testing::closedPort());
  struct Case {
    const char* method;
    int status;
    std::string location;  // {port}: the answering server's own port
    std::string error;     // {url}: the first request's URL as errors show it
  };
  const Case cases[] = {
      {"POST", 307, "http://127.0.0.1:" + closed + "/steal",
       "Post \"{url}\": redirect to another origin refused"},
      {"POST", 308, "http://localhost:{port}/api/login",
       "Post \"{url}\": redirect to another origin refused"},
      {"POST", 307, "https://127.0.0.1:{port}/api/login",
       "Post \"{url}\": redirect to another origin refused"},
      {"GET", 307, "http://127.0.0.1:" + closed + "/elsewhere",
       "Get \"http://127.0.0.1:" + closed + "/elsewhere\": dial tcp 127.0.0.1:" + closed +
           ": connect: connection refused"},
  };
  const auto fill = [](std::string text, std::string_view key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // The answer names the server's own port, known once it listens: set before the
    // request goes out, read when it has come.
    std::string answer;
    std::mutex mu;
    const net::testing::LoopbackServer server([&](int conn) {
      char buf[4096];
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0)
          return;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string out;
      {
        std::lock_guard lock(mu);
        out = answer;
      }
      (void)!write(conn, out.data(), out.size());
      while (read(conn, buf, sizeof buf) > 0) {
      }
    });
    const int port = server.port();
    {
      std::lock_guard lock(mu);
      answer = "HTTP/1.1 " + std::to_string(c.status) +
               " Moved\r\nLocation: " + fill(c.location, "{port}", std::to_string(port)) +
               "\r\nContent-Length: 0\r\n\r\n";
    }
    Client client{ClientConfig{}};
    Request request;
    request.method = c.method;
    request.url = "http://ci:hunter2@127.0.0.1:" + std::to_string(port) + "/api/login";
    if (request.method == "POST")
      request.body = R"({"password":"hunter2"})";
    request.timeout = std::chrono::seconds(3);
    auto r = client.send(request, [](std::string_view) { return true; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().text(),
        fill(c.error, "{url}", "http://ci:***@127.0.0.1:" + std::to_string(port) + "/api/login"));
  }
}

}  // namespace
}  // namespace mdp::http
