#pragma once
// The endpoint type a client announces when it opts in to maintenance notifications,
// worked out from the server address alone (no name lookup). Pure functions.

#include <string_view>

namespace mdp::redis {

enum class EndpointType { kInternalIp, kExternalIp, kInternalFqdn, kExternalFqdn };

// "internal-ip", "external-ip", "internal-fqdn", "external-fqdn".
std::string_view endpointTypeName(EndpointType type);

// The type for a server address: its host part (the whole address when it cannot be
// split into host and port). An IP literal is internal when private, loopback or
// link-local unicast; a host name is internal when, ignoring case, it ends with
// "localhost", ".local", ".internal", ".corp", ".lan", ".intranet" or ".private", or
// holds no dot at all.
EndpointType endpointTypeFor(std::string_view address);

}  // namespace mdp::redis
