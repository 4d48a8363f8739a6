#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace mdp::http
