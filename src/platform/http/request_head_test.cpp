#include "platform/http/request_head.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/version.h"
#include "platform/http/request_url.h"

namespace mdp::http {
namespace {

using ::testing::ElementsAre;

const std::string kUserAgent = std::string("User-Agent: ") + kProductToken;

std::vector<std::string> linesFor(const std::string& rawUrl, bool withBody, size_t size,
                                  const std::vector<Header>& headers,
                                  const std::optional<std::string>& referer) {
  const net::Url url = net::parseUrl(rawUrl).value();
  const WireHost host = wireHost(url).value();
  return requestHeaderLines(HeadParts{host.hostPort, url, withBody, size, headers, referer});
}

TEST(RequestHeadTest, GetCarriesOnlyTheClientsOwnHeaders) {
  EXPECT_THAT(linesFor("http://127.0.0.1:8080//api/x", false, 0, {}, std::nullopt),
              ElementsAre("Host: 127.0.0.1:8080", kUserAgent, "Accept-Encoding: gzip",
                          "Accept:", "Expect:", "Proxy-Connection:"));
}

TEST(RequestHeadTest, PostOrderIsLengthCredentialsCallerRefererEncoding) {
  EXPECT_THAT(linesFor("https://us%40er:p%3Ass@Backend.Example:443/api/login", true, 31,
                       {{"Content-Type", "application/json"}}, std::string("https://h/prev")),
              ElementsAre("Host: Backend.Example:443", kUserAgent, "Content-Length: 31",
                          "Authorization: Basic dXNAZXI6cDpzcw==", "Content-Type: application/json",
                          "Referer: https://h/prev", "Accept-Encoding: gzip",
                          "Accept:", "Expect:", "Proxy-Connection:"));
}

TEST(RequestHeadTest, HostFormsAsWritten) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://[::1]:9000/", "Host: [::1]:9000"},
      {"http://h:/", "Host: h"},
      {"http://h/", "Host: h"},
      {"http://h:80/", "Host: h:80"},
      {"http://B\xc3\xbc\x63her.Example:8080/", "Host: xn--bcher-kva.example:8080"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linesFor(c.url, false, 0, {}, std::nullopt).front(), c.host) << c.url;
  }
}

TEST(RequestHeadTest, CredentialsWithoutPassword) {
  EXPECT_EQ(basicAuthorization("user"), "Basic dXNlcjo=");
  EXPECT_EQ(basicAuthorization("a:b"), "Basic YTpi");
  EXPECT_EQ(basicAuthorization(""), "Basic Og==");
}

}  // namespace
}  // namespace mdp::http
