#include "platform/http/proxy.h"

#include <charconv>
#include <cstdlib>

#include "platform/http/request_url.h"
#include "platform/net/ip.h"
#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::http {
namespace {

std::string envFirst(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0')
      return v;
  }
  return {};
}

// "a.b.c.d/n" or "x::y/n" containing `ip`.
bool cidrContains(std::string_view cidr, const net::IpAddress& ip) {
  const size_t slash = cidr.find('/');
  const auto network = net::parseIpLiteral(cidr.substr(0, slash));
  if (!network)
    return false;
  const std::string_view bitsText = cidr.substr(slash + 1);
  int bits = 0;
  const auto [end, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  if (ec != std::errc() || end != bitsText.data() + bitsText.size() || bits < 0)
    return false;
  if (network->isV4() != ip.isV4())
    return false;
  if (network->isV4()) {
    if (bits > 32)
      return false;
    bits += 96;
  } else if (bits > 128) {
    return false;
  }
  for (int i = 0; i < bits; ++i) {
    const auto idx = static_cast<size_t>(i / 8);
    const auto mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((network->bytes[idx] & mask) != (ip.bytes[idx] & mask))
      return false;
  }
  return true;
}

// Splits "host:port" / "[v6]:port"; a text without a valid port is all host.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view entry) {
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    if (close != std::string_view::npos) {
      const std::string_view after = entry.substr(close + 1);
      if (after.size() > 1 && after[0] == ':')
        return {entry.substr(1, close - 1), after.substr(1)};
      if (after.empty())
        return {entry.substr(1, close - 1), {}};
    }
    return {entry, {}};
  }
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos || entry.find(':') != colon)
    return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment() {
  ProxySettings s;
  s.httpProxy = envFirst("HTTP_PROXY", "http_proxy");
  s.httpsProxy = envFirst("HTTPS_PROXY", "https_proxy");
  s.noProxy = envFirst("NO_PROXY", "no_proxy");
  return s;
}

bool bypassesProxy(std::string_view noProxy, std::string_view hostIn, std::string_view port) {
  const std::string host = text::lowerAscii(hostIn);
  if (host == "localhost")
    return true;
  const auto ip = net::parseIpLiteral(host);
  if (ip && ip->isLoopback())
    return true;
  std::string_view list = noProxy;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string entryOwned = text::lowerAscii(text::trimBlanks(list.substr(0, comma)));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    std::string_view entry = entryOwned;
    if (entry.empty())
      continue;
    if (entry == "*")
      return true;
    if (entry.find('/') != std::string_view::npos) {
      if (ip && cidrContains(entry, *ip))
        return true;
      continue;
    }
    auto [entryHost, entryPort] = splitHostPort(entry);
    if (entryHost.empty())
      continue;
    if (const auto entryIp = net::parseIpLiteral(entryHost)) {
      if (ip && entryIp->bytes == ip->bytes && (entryPort.empty() || entryPort == port)) {
        return true;
      }
      continue;
    }
    // "example.com" matches it and its subdomains; ".example.com" and "*.example.com"
    // only the subdomains.
    if (entryHost.substr(0, 2) == "*.")
      entryHost.remove_prefix(1);
    bool matchesItself = false;
    std::string suffix(entryHost);
    if (suffix[0] != '.') {
      matchesItself = true;
      suffix.insert(suffix.begin(), '.');
    }
    const bool hit = (host.size() >= suffix.size() &&
                      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) ||
                     (matchesItself && host == std::string_view(suffix).substr(1));
    if (hit && (entryPort.empty() || entryPort == port))
      return true;
  }
  return false;
}

Result<std::optional<std::string>> proxyFor(const ProxySettings& settings, std::string_view scheme,
                                            std::string_view host, std::string_view port) {
  const std::string& value = scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (value.empty())
    return std::optional<std::string>();
  if (bypassesProxy(settings.noProxy, host, port))
    return std::optional<std::string>();
  auto parsed = parseRequestUrl(value);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    // A bare "host:port" is an http proxy.
    const std::string withScheme = "http://" + value;
    if (auto again = parseRequestUrl(withScheme); again && !again->host.empty()) {
      return std::optional<std::string>(withScheme);
    }
    if (!parsed) {
      return Error("invalid proxy address " + text::quote(net::maskUrlPassword(value)) + ": " +
                   parsed.error().text());
    }
    return Error("invalid proxy address " + text::quote(net::maskUrlPassword(value)));
  }
  const std::string& s = parsed->scheme;
  if (s != "http" && s != "https" && s != "socks5" && s != "socks5h") {
    return Error("proxyconnect tcp: unsupported proxy scheme " + text::quote(s));
  }
  if (s == "socks5") {
    // SOCKS5 proxies are given the host name to resolve, as their own clients do.
    return std::optional<std::string>("socks5h" + value.substr(value.find(':')));
  }
  return std::optional<std::string>(value);
}

}  // namespace mdp::http
