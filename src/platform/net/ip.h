#pragma once
// IP address literals: the text of an IPv4 address ("192.0.2.1": four decimal parts of at
// most 255, no leading zeros) or an IPv6 address (RFC 4291 §2.2: up to eight groups of one
// to four hex digits, one "::" for at least one zero group, an IPv4 address as the last
// 32 bits) read into 16 bytes. It accepts exactly what the system's inet_pton accepts for
// AF_INET and AF_INET6. No brackets, no zone ("%eth0"), no name lookup.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mdp::net {

struct IpAddress {
  // IPv6 in network byte order; IPv4 in its IPv4-mapped form ::ffff:a.b.c.d.
  std::array<uint8_t, 16> bytes{};

  // IPv4, or IPv6 written in the IPv4-mapped form.
  bool isV4() const;
  // 127.0.0.0/8 or ::1.
  bool isLoopback() const;

  bool operator==(const IpAddress&) const = default;
};

// The address written in `text`, or std::nullopt when `text` is no IPv4 or IPv6 literal.
std::optional<IpAddress> parseIpLiteral(std::string_view text);

// Whether `text` is an IPv4 or IPv6 literal.
inline bool isIpLiteral(std::string_view text) {
  return parseIpLiteral(text).has_value();
}

}  // namespace mdp::net
