#pragma once
// The text of a socket address, as connection descriptions and dial errors show it. The
// one home of that form for everything that meets a sockaddr (our own sockets, and the
// ones libcurl opens through its open-socket hook).

#include <cstddef>
#include <string>

struct sockaddr;  // <sys/socket.h>

namespace mdp::net {

// "127.0.0.1:8080", "[::1]:8080", a Unix-domain socket's path ("@" for an unnamed one),
// or "?" for any other family. `len` is the size of the address at `address`.
std::string socketAddressText(const sockaddr* address, size_t len);

}  // namespace mdp::net
