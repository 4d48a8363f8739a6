#include "backend_client/login.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/net/testing/loopback_server.h"

namespace mdp::backend {
namespace {

using net::testing::closedPort;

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
  auto parse = getAuthToken(client, "http://u:hunter2@h:x", {"trader", "hunter2"});
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().text(),
            "parse \"http://u:***@h:x/api/login\": invalid port \":x\" after host");
}

}  // namespace
}  // namespace mdp::backend
