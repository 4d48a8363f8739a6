#pragma once
// Which proxy a request goes through, decided from the proxy settings of the environment
// by the usual rules of HTTP clients: HTTP_PROXY (else http_proxy) for http URLs,
// HTTPS_PROXY (else https_proxy) for https URLs, and NO_PROXY (else no_proxy) as the list
// of exceptions (host names, ".domain" and "*.domain" suffixes, IP addresses, CIDR
// ranges, each optionally with ":port", or "*" for every host). A request to "localhost"
// or to a loopback address never uses a proxy. Pure: the settings are handed in; this
// file reads no environment and opens no connection.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::http {

struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy; empty when neither is set
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy

  // Reads the six variables from the process environment.
  static ProxySettings fromEnvironment();
};

// The proxy URL for a request to `scheme` ("http" or "https"), `host` (without brackets)
// and `port` (the effective port, digits), or std::nullopt to go direct. A proxy value
// without a scheme is taken as "http://" + value. Returns an Error with the text
// `invalid proxy address "VALUE": reason` when the value cannot be used.
Result<std::optional<std::string>> proxyFor(const ProxySettings& settings, std::string_view scheme,
                                            std::string_view host, std::string_view port);

// True when `host`:`port` is listed in the NO_PROXY text `noProxy`, or is loopback.
bool bypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace mdp::http
