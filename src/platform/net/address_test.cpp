/*
 * Checks the text for each address family, using addresses filled in by hand, so no socket is
 * opened.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace mdp::net {
namespace {

// `len` defaults to the whole structure; the Unix-domain cases pass less to shorten the path.
template <typename T>
std::string textOf(const T& addr, size_t len = sizeof(T)) {
  return socketAddressText(reinterpret_cast<const sockaddr*>(&addr), len);
}

TEST(AddressTest, WritesEachFamilyInItsForm) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr), 1);
  EXPECT_EQ(textOf(v4), "127.0.0.1:8080");

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr), 1);
  EXPECT_EQ(textOf(v6), "[2001:db8::1]:443");

  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strcpy(un.sun_path, "/run/redis.sock");
  EXPECT_EQ(textOf(un), "/run/redis.sock");
  // Four path bytes are within the length, so "/run/redis.sock" is cut to "/run" although no zero
  // byte follows there.
  EXPECT_EQ(textOf(un, offsetof(sockaddr_un, sun_path) + 4), "/run") << "only `len` is read";
  // With no path bytes in the length, the filled-in path is ignored.
  EXPECT_EQ(textOf(un, offsetof(sockaddr_un, sun_path)), "@");

  sockaddr other{};
  other.sa_family = AF_APPLETALK;
  EXPECT_EQ(textOf(other), "?");
}

}  // namespace
}  // namespace mdp::net
