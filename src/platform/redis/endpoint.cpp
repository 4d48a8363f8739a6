#include "platform/redis/endpoint.h"

#include <string>
#include <vector>

#include "platform/net/tcp.h"

namespace mdp::redis {
namespace {

using Ip = std::array<uint8_t, 16>;

bool parseIpv4(std::string_view text, uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') {
        return false;
      }
      text.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3 || value > 255) {
        return false;
      }
    }
    if (digits == 0 || (digits > 1 && text.front() == '0')) {
      return false;
    }
    out[part] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<Ip> parseIpv6(std::string_view text) {
  Ip ip{};
  int ellipsis = -1;  // byte index of "::"
  size_t i = 0;       // bytes filled
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) {
      return ip;
    }
  }
  while (i < 16) {
    // A group of up to four hex digits, or an embedded IPv4 address at the end.
    size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && hexValue(text[n]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexValue(text[n]));
      if (++n > 4) {
        return std::nullopt;
      }
    }
    if (n == 0) {
      return std::nullopt;
    }
    if (n < text.size() && text[n] == '.') {
      if (i > 12 || (ellipsis < 0 && i != 12)) {
        return std::nullopt;
      }
      uint8_t v4[4];
      if (!parseIpv4(text, v4)) {
        return std::nullopt;
      }
      for (int k = 0; k < 4; ++k) {
        ip[i++] = v4[k];
      }
      text = {};
      break;
    }
    ip[i++] = static_cast<uint8_t>(value >> 8);
    ip[i++] = static_cast<uint8_t>(value);
    text.remove_prefix(n);
    if (text.empty()) {
      break;
    }
    if (text.front() != ':' || text.size() == 1) {
      return std::nullopt;
    }
    text.remove_prefix(1);
    if (text.front() == ':') {
      if (ellipsis >= 0) {
        return std::nullopt;
      }
      ellipsis = static_cast<int>(i);
      text.remove_prefix(1);
      if (text.empty()) {
        break;
      }
    }
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  if (i < 16) {
    if (ellipsis < 0) {
      return std::nullopt;
    }
    const size_t shift = 16 - i;
    for (size_t k = i; k-- > static_cast<size_t>(ellipsis);) {
      ip[k + shift] = ip[k];
    }
    for (size_t k = static_cast<size_t>(ellipsis); k < static_cast<size_t>(ellipsis) + shift;
         ++k) {
      ip[k] = 0;
    }
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

bool isV4Mapped(const Ip& ip) {
  for (int k = 0; k < 10; ++k) {
    if (ip[k] != 0) {
      return false;
    }
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isInternalIp(const Ip& ip) {
  if (isV4Mapped(ip)) {
    const uint8_t a = ip[12], b = ip[13];
    return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) ||  // private
           a == 127 ||                                                           // loopback
           (a == 169 && b == 254);                                               // link-local
  }
  bool loopback = ip[15] == 1;
  for (int k = 0; k < 15 && loopback; ++k) {
    loopback = ip[k] == 0;
  }
  return (ip[0] & 0xfe) == 0xfc ||                    // unique local fc00::/7
         loopback ||                                  // ::1
         (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80);  // link-local fe80::/10
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) {
    return false;
  }
  s = s.substr(s.size() - suffix.size());
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != suffix[k]) {
      return false;
    }
  }
  return true;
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

std::optional<Ip> parseIp(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    return parseIpv6(text);
  }
  uint8_t v4[4];
  if (!parseIpv4(text, v4)) {
    return std::nullopt;
  }
  Ip ip{};
  ip[10] = ip[11] = 0xff;
  for (int k = 0; k < 4; ++k) {
    ip[12 + k] = v4[k];
  }
  return ip;
}

EndpointType endpointTypeFor(std::string_view address) {
  std::string host(address);
  if (auto split = net::splitHostPort(address)) {
    host = split->host;
  }
  if (auto ip = parseIp(host)) {
    return isInternalIp(*ip) ? EndpointType::kInternalIp : EndpointType::kExternalIp;
  }
  for (std::string_view suffix :
       {"localhost", ".local", ".internal", ".corp", ".lan", ".intranet", ".private"}) {
    if (endsWithIgnoringCase(host, suffix)) {
      return EndpointType::kInternalFqdn;
    }
  }
  return host.find('.') == std::string::npos ? EndpointType::kInternalFqdn
                                             : EndpointType::kExternalFqdn;
}

}  // namespace mdp::redis
