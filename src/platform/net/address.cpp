/*
 * Turns a socket address into text by its family: host and port for IPv4 and IPv6, the path for a
 * Unix-domain socket.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>

namespace mdp::net {

std::string socketAddressText(const sockaddr* sa, size_t len) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    // The port is stored in network byte order and must be swapped before printing.
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::string out = "[";
    out.append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    return out;
  }
  if (sa->sa_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(sa);
    // The path need not end in a zero byte, so the search is bounded by `len`. A path starting
    // with a zero byte also counts as empty.
    const size_t pathLen = len > offsetof(sockaddr_un, sun_path)
                               ? strnlen(un->sun_path, len - offsetof(sockaddr_un, sun_path))
                               : 0;
    return pathLen == 0 ? "@" : std::string(un->sun_path, pathLen);
  }
  return "?";
}

}  // namespace mdp::net
