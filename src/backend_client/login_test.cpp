/*
 * Checks the login against real loopback sockets: the exact body bytes, the error texts, and the
 * request line and token for different endpoints. answeringServer plays the backend for one
 * request and records its first line, which the table test compares together with the outcome of
 * getAuthToken.
 */
#include "backend_client/login.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/net/testing/loopback_server.h"

namespace mdp::backend {
namespace {

using net::testing::closedPort;
using net::testing::LoopbackServer;

// Answers one request with `body` (status 200) once its JSON body has come; `requestHead`
// receives the request's first line.
LoopbackServer answeringServer(const std::string& body, std::string& requestLine) {
  // The body is copied into the handler, but requestLine is held by reference, so the caller's
  // string must outlive the server.
  return LoopbackServer([body, &requestLine](int fd) {
    std::string got;
    char buf[4096];
    // The request counts as complete when the blank line has come and the last byte is the "}"
    // that closes the login object. While got is empty the find fails first, so back() is not
    // called on an empty string.
    while (got.find("\r\n\r\n") == std::string::npos || got.back() != '}') {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return;
      got.append(buf, static_cast<size_t>(n));
    }
    requestLine = got.substr(0, got.find("\r\n"));
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  });
}

TEST(LoginTest, BodyIsWrittenByteForByte) {
  EXPECT_EQ(loginBody({"trader", "pw"}), R"({"password":"pw","username":"trader"})");
  EXPECT_EQ(loginBody({"a\"b", "<x>&\\\n\x01\x7f\xe2\x80\xa8\xff"}),
            "{\"password\":\"\\u003cx\\u003e\\u0026\\\\\\n\\u0001\x7f\\u2028\\ufffd\","
            "\"username\":\"a\\\"b\"}");
}

TEST(LoginTest, ExchangeErrorsCarryThePostFormAndNoPassword) {
  http::globalInit();
  http::Client client{http::ClientConfig{}};
  const std::string base = "http://127.0.0.1:" + std::to_string(closedPort());
  auto token = getAuthToken(client, base, {"trader", "hunter2"});
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "Post \"" + base + "/api/login\": dial tcp " + base.substr(7) +
                                      ": connect: connection refused");
  // The port "x" is not a number, so the call fails while parsing the URL; the password in the
  // user part must come out as "***".
  auto parse = getAuthToken(client, "http://u:hunter2@h:x", {"trader", "hunter2"});
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().text(),
            "parse \"http://u:***@h:x/api/login\": invalid port \":x\" after host");
}

TEST(LoginTest, TakesTheTokenFromTheNamedMemberAtTheGivenPath) {
  http::globalInit();
  struct Case {
    std::string base;  // after "http://127.0.0.1:port"
    LoginEndpoint endpoint;
    std::string answer;
    std::string requestLine;
    std::string tokenOrError;
  };
  const std::vector<Case> cases = {
      {"", {}, R"({"token":"t1"})", "POST /api/login HTTP/1.1", "t1"},
      // Without a path of its own the base keeps its slash: "//api/login", as always.
      {"/", {}, R"({"token":"t1"})", "POST //api/login HTTP/1.1", "t1"},
      {"/", {"/v2/login", "token"}, R"({"token":"t1"})", "POST /v2/login HTTP/1.1", "t1"},
      {"/gw",
       {"/v2/login?x=1", "token"},
       R"({"token":"t1"})",
       "POST /gw/v2/login?x=1 HTTP/1.1",
       "t1"},
      {"",
       {"/api/login", "access_token"},
       R"({"token":"no","ACCESS_TOKEN":"t2"})",
       "POST /api/login HTTP/1.1",
       "t2"},
      // A dot is part of the name, not a path into nested members.
      {"",
       {"/api/login", "data.token"},
       R"({"data.token":"t3"})",
       "POST /api/login HTTP/1.1",
       "t3"},
      {"",
       {"/api/login", "data.token"},
       R"({"data":{"token":"t3"}})",
       "POST /api/login HTTP/1.1",
       "login response carried no token"},
      {"",
       {},
       R"({"access_token":"t2"})",
       "POST /api/login HTTP/1.1",
       "login response carried no token"},
      {"",
       {"/api/login", "jwt"},
       R"({"jwt":7})",
       "POST /api/login HTTP/1.1",
       R"(json: cannot decode number into "jwt" of type string)"},
  };
  for (const Case& c : cases) {
    // Declared before the server so that it is destroyed after it, since the handler writes to it.
    std::string requestLine;
    LoopbackServer server = answeringServer(c.answer, requestLine);
    http::Client client{http::ClientConfig{}};
    auto token =
        getAuthToken(client, "http://" + server.address() + c.base, {"trader", "pw"}, c.endpoint);
    EXPECT_EQ(token ? *token : token.error().text(), c.tokenOrError) << c.answer;
    // The handler stores the line before it sends its answer, so after a received answer the line
    // is already set.
    EXPECT_EQ(requestLine, c.requestLine) << c.base << " " << c.endpoint.path;
  }
}

TEST(LoginTest, TokenFieldMustBeAPlainMemberName) {
  EXPECT_TRUE(checkTokenField("access_token"));
  EXPECT_TRUE(checkTokenField("data.token"));
  // The empty name, the quote, the backslash and the control character each break a different part
  // of the rule.
  for (std::string_view bad : {"", "a\"b", "a\\b", "a\nb"}) {
    EXPECT_FALSE(checkTokenField(bad)) << bad;
  }
}

}  // namespace
}  // namespace mdp::backend
