#include "backend_client/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend_client/pipeline_stats.h"
#include "platform/http/client.h"

namespace mdp::backend {
namespace {

int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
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
  auto parse = getAuthToken(client, "http://u:hunter2@h:x", {"trader", "hunter2"});
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().text(),
            "parse \"http://u:***@h:x/api/login\": invalid port \":x\" after host");
}

TEST(LoginTest, ProbeFailsWithoutACause) {
  http::globalInit();
  http::Client client{http::ClientConfig{}};
  const std::string base = "http://127.0.0.1:" + std::to_string(closedPort());
  EXPECT_EQ(checkBackendHealth(client, base), std::nullopt);
  auto fetched = fetchPipelineStats(client, base);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text().rfind("Get \"" + base + "/api/admin/pipeline-stats\": ", 0), 0u);
}

}  // namespace
}  // namespace mdp::backend
