#pragma once
// The request URL as the HTTP client reads and shows it: parsed by net::parseUrl, shown in
// error texts with its password masked (net::maskUrlPassword), and carried in a Referer
// without its user part. Text functions only: nothing is resolved or sent.

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/net/url.h"

namespace mdp::http {

// Parses `raw`. On failure the Error reads `parse "URL": reason`, the URL without its
// fragment and with its password masked as net::maskUrlPassword does.
Result<net::Url> parseRequestUrl(std::string_view raw);

// The URL with its user part and the '@' removed.
std::string urlWithoutUserinfo(std::string_view raw);

// The host as the transport and the Host header carry it.
struct WireHost {
  std::string name;      // the host name or address, a non-ASCII name in its ASCII form
  std::string hostPort;  // name and port as written ("h:8080", "[::1]:80"); an empty port dropped
};

// The wire form of `url`'s host. A non-ASCII name is converted by IDNA 2008 with the
// UTS #46 mapping; an Error ("idna: reason") when it cannot be.
Result<WireHost> wireHost(const net::Url& url);

// `raw` with its authority replaced by `hostPort`: no user part, the host in wire form.
std::string transportUrl(std::string_view raw, std::string_view hostPort);

// The port a connection to `url` uses: the one written, else 443 for https and 80 for
// everything else.
std::string effectivePort(const net::Url& url);

}  // namespace mdp::http
