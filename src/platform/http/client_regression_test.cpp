// Faults found by the fault-injection runs of the whole tool, reduced to the client alone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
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

}  // namespace
}  // namespace mdp::http
