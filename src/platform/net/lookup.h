#pragma once
// Name lookups that end by a deadline. The system resolver (getaddrinfo) has no time limit
// of its own and may stall for as long as its name servers do, so a lookup of a name runs
// on a helper thread that the caller waits for only until the deadline. A lookup given up
// on goes on alone and frees what it found when it ends. Numeric addresses are converted
// in place, with no thread.

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/tcp.h"

namespace mdp::net {

struct ResolvedAddress {
  int family = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// What getaddrinfo answered: its return code (0 on success, else an EAI_* value), errno
// when that code is EAI_SYSTEM, and the addresses found, in its order.
struct LookupAnswer {
  int rc = 0;
  int sysErrno = 0;
  std::vector<ResolvedAddress> addresses;
};

// A resolver for stream sockets: `host` ("" for the local host) and `service` (a port
// number or a service name). May block. Called on a helper thread, so it must not refer
// to the caller's objects.
using Resolver = std::function<LookupAnswer(const std::string& host, const std::string& service)>;

// getaddrinfo for TCP over IPv4 and IPv6.
LookupAnswer systemResolve(const std::string& host, const std::string& service);

// Looks `host` up with `resolve` and waits for the answer until `deadline`, or until a stop
// is requested (looked at every 100 ms; interrupt.h). Returns the answer, or std::nullopt
// when the deadline passed or the stop request came first (interrupt::requested() tells).
std::optional<LookupAnswer> lookupUntil(const std::string& host, const std::string& service,
                                        Deadline deadline, const Resolver& resolve = systemResolve);

}  // namespace mdp::net
