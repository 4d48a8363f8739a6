#include "platform/http/proxy.h"

#include <gtest/gtest.h>

namespace mdp::http {
namespace {

struct BypassCase {
  const char* noProxy;
  const char* host;
  const char* port;
  bool bypass;
};

TEST(ProxyTest, NoProxyListAndLoopbackDecideTheBypass) {
  const BypassCase cases[] = {
      {"", "localhost", "80", true},
      {"", "LOCALHOST", "80", true},
      {"", "127.0.0.1", "8080", true},
      {"", "127.8.9.10", "80", true},
      {"", "::1", "80", true},
      {"", "::ffff:127.0.0.1", "80", true},
      {"", "backend.test", "80", false},
      {"", "10.0.0.1", "80", false},
      {"*", "backend.test", "80", true},
      {"backend.test", "backend.test", "80", true},
      {"backend.test", "api.backend.test", "80", true},
      {"backend.test", "otherbackend.test", "80", false},
      {".backend.test", "backend.test", "80", false},
      {".backend.test", "api.backend.test", "80", true},
      {"*.backend.test", "api.backend.test", "80", true},
      {"*.backend.test", "backend.test", "80", false},
      {"Backend.Test", "backend.TEST", "80", true},
      {"backend.test:8080", "backend.test", "8080", true},
      {"backend.test:8080", "backend.test", "80", false},
      {"a.example, backend.test ,b.example", "backend.test", "80", true},
      {"10.0.0.1", "10.0.0.1", "80", true},
      {"10.0.0.1:443", "10.0.0.1", "80", false},
      {"10.0.0.0/8", "10.200.3.4", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"10.0.0.0/8", "ten.example", "80", false},
      {"fd00::/8", "fd12::1", "80", true},
      {"[fd12::1]:80", "fd12::1", "80", true},
      {"2001:db8::1", "2001:db8::1", "443", true},
  };
  for (const BypassCase& c : cases) {
    EXPECT_EQ(bypassesProxy(c.noProxy, c.host, c.port), c.bypass)
        << "NO_PROXY=" << c.noProxy << " host=" << c.host << ":" << c.port;
  }
}

TEST(ProxyTest, SchemePicksTheVariable) {
  ProxySettings s;
  s.httpProxy = "http://p1:3128";
  s.httpsProxy = "http://p2:3128";
  EXPECT_EQ(proxyFor(s, "http", "backend.test", "80").value(), "http://p1:3128");
  EXPECT_EQ(proxyFor(s, "https", "backend.test", "443").value(), "http://p2:3128");
  s.httpsProxy.clear();
  EXPECT_EQ(proxyFor(s, "https", "backend.test", "443").value(), std::nullopt);
}

TEST(ProxyTest, ProxyValueForms) {
  ProxySettings s;
  s.httpProxy = "p1:3128";
  EXPECT_EQ(proxyFor(s, "http", "b.test", "80").value(), "http://p1:3128");
  s.httpProxy = "socks5://p1:1080";
  EXPECT_EQ(proxyFor(s, "http", "b.test", "80").value(), "socks5h://p1:1080");
  s.httpProxy = "http://p1:3128";
  s.noProxy = "b.test";
  EXPECT_EQ(proxyFor(s, "http", "b.test", "80").value(), std::nullopt);
  EXPECT_EQ(proxyFor(s, "http", "127.0.0.1", "80").value(), std::nullopt);
}

TEST(ProxyTest, UnusableProxyValueIsAnError) {
  ProxySettings s;
  s.httpProxy = "ftp://p1:21";
  auto r = proxyFor(s, "http", "b.test", "80");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "proxyconnect tcp: unsupported proxy scheme \"ftp\"");
}

}  // namespace
}  // namespace mdp::http
