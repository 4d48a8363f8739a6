#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/base/interrupt.h"
#include "platform/net/testing/loopback_server.h"

namespace mdp::http {
namespace {

using net::testing::closedPort;

struct ClientTest : ::testing::Test {
  static void SetUpTestSuite() { globalInit(); }

  std::string failure(const std::string& method, const std::string& url) {
    Request request;
    request.method = method;
    request.url = url;
    request.timeout = std::chrono::seconds(5);
    if (method == "POST")
      request.body = "{}";
    bool sinkCalled = false;
    auto r = client.send(request, [&](std::string_view) { return sinkCalled = true; });
    EXPECT_FALSE(sinkCalled);
    if (r)
      return "no error";
    return r.error().text();
  }

  Client client{ClientConfig{}};
};

TEST_F(ClientTest, FailuresBeforeSendingNameTheOperationAndUrl) {
  struct Case {
    const char* method;
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"GET", "ftp://127.0.0.1/x", R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
      {"POST", "localhost:8080/api/login",
       R"(Post "localhost:8080/api/login": unsupported protocol scheme "localhost")"},
      {"GET", "/api/admin/pipeline-stats",
       R"(Get "/api/admin/pipeline-stats": unsupported protocol scheme "")"},
      {"GET", "http:///api", R"(Get "http:///api": http: no Host in request URL)"},
      {"POST", "http://u:hunter2@127.0.0.1:8x/api/login",
       R"(parse "http://u:***@127.0.0.1:8x/api/login": invalid port ":8x" after host)"},
      {"POST", "wss://u:hunter2@127.0.0.1/api/login",
       R"(Post "wss://u:***@127.0.0.1/api/login": unsupported protocol scheme "wss")"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.method, c.url), c.error);
}

TEST_F(ClientTest, RefusedConnectionNamesTheAddress) {
  const std::string port = std::to_string(closedPort());
  const std::string url = "http://127.0.0.1:" + port + "/api/login";
  EXPECT_EQ(failure("POST", url),
            "Post \"" + url + "\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");
}

TEST_F(ClientTest, UnknownHostNamesTheLookup) {
  EXPECT_EQ(failure("GET", "http://nosuch.invalid/x"),
            "Get \"http://nosuch.invalid/x\": dial tcp: lookup nosuch.invalid: no such host");
}

TEST_F(ClientTest, RefusedProxyIsAProxyConnectError) {
  const std::string port = std::to_string(closedPort());
  ClientConfig config;
  config.proxies.httpProxy = "http://127.0.0.1:" + port;
  Client proxied(config);
  Request request;
  request.url = "http://backend.test/x";
  auto r = proxied.send(request, [](std::string_view) { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Get \"http://backend.test/x\": proxyconnect tcp: dial tcp 127.0.0.1:" + port +
                ": connect: connection refused");
}

// A stop request aborts a transfer that waits for the headers or for the rest of the
// body, through libcurl's progress callback, long before the call's own 30 s limit.
TEST_F(ClientTest, AStopRequestAbortsAStalledTransfer) {
  struct Case {
    const char* name;
    std::string reply;  // what the server sends before it stalls
  };
  const Case cases[] = {
      {"awaiting headers", ""},
      {"mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"par"},
  };
  for (const Case& c : cases) {
    interrupt::resetForTest();
    net::testing::LoopbackServer server([&c](int fd) {
      char buf[4096];
      if (::recv(fd, buf, sizeof buf, 0) <= 0)
        return;
      if (!c.reply.empty())
        ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }  // until the client goes or the server is torn down
    });
    Request request;
    request.method = "POST";
    request.url = "http://" + server.address() + "/api/login";
    request.body = "{}";
    request.timeout = std::chrono::seconds(30);
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      interrupt::requestStop(SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = client.send(request, [](std::string_view) { return true; });
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "Post \"" + request.url + "\": interrupted") << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::kInterrupted) << c.name;
    // For the record, not a bound: how long libcurl took to look again.
    std::cout << c.name << ": ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() - 100
              << " ms after the request\n";
  }
  interrupt::resetForTest();
}

}  // namespace
}  // namespace mdp::http
