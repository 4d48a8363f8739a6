/*
 * Sorts a server address into one of four endpoint types by its text alone. endpointTypeFor()
 * strips the port, tries the host as an IP literal and checks its range, and only then applies the
 * name rules; endpointTypeName() gives the text for the result.
 */
#include "platform/redis/endpoint.h"

#include <string>
#include <vector>

#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/text/ascii.h"

namespace mdp::redis {
namespace {

bool isInternalIp(const net::IpAddress& address) {
  const auto& ip = address.bytes;
  if (address.isV4()) {
    const uint8_t a = ip[12], b = ip[13];
    // The mask keeps the high four bits, so 172.16 to 172.31 match: 31 & 0xf0 is 16, but 32 & 0xf0
    // is 32.
    return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) ||  // private
           a == 127 ||                                                             // loopback
           (a == 169 && b == 254);                                                 // link-local
  }
  return (ip[0] & 0xfe) == 0xfc ||                   // unique local fc00::/7
         address.isLoopback() ||                     // ::1
         (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80);  // link-local fe80::/10
}

}  // namespace

std::string_view endpointTypeName(EndpointType type) {
  switch (type) {
    case EndpointType::kInternalIp:
      return "internal-ip";
    case EndpointType::kExternalIp:
      return "external-ip";
    case EndpointType::kInternalFqdn:
      return "internal-fqdn";
    case EndpointType::kExternalFqdn:
      return "external-fqdn";
  }
  return "external-fqdn";
}

EndpointType endpointTypeFor(std::string_view address) {
  std::string host(address);
  if (auto split = net::splitHostPort(address)) {
    host = split->host;
  }
  // Must come before the name rules: an IPv6 literal such as 2001:db8::1 has no dot and would pass
  // for an internal name.
  if (auto ip = net::parseIpLiteral(host)) {
    return isInternalIp(*ip) ? EndpointType::kInternalIp : EndpointType::kExternalIp;
  }
  for (std::string_view suffix :
       {"localhost", ".local", ".internal", ".corp", ".lan", ".intranet", ".private"}) {
    if (text::endsWithIgnoreCase(host, suffix)) {
      return EndpointType::kInternalFqdn;
    }
  }
  return host.find('.') == std::string::npos ? EndpointType::kInternalFqdn
                                             : EndpointType::kExternalFqdn;
}

}  // namespace mdp::redis
