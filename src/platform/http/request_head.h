#pragma once
// The header lines of one request, in the order they go on the wire after the request
// line: Host, User-Agent, Content-Length, Authorization (from the URL's user part), the
// caller's headers, Referer, Accept-Encoding, and last the empty "Name:" lines that keep
// libcurl from adding headers of its own (Accept, Expect, Proxy-Connection). Pure: no I/O.

#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/net/url.h"

namespace mdp::http {

struct HeadParts {
  std::string_view hostPort;  // the Host header's value (request_url.h: wireHost)
  const net::Url& url;
  bool withBody = false;
  size_t bodySize = 0;
  const std::vector<Header>& callerHeaders;
  const std::optional<std::string>& referer;
};

// The lines without line ends.
std::vector<std::string> requestHeaderLines(const HeadParts& parts);

// "Basic " + base64("user:password") for a URL's user part as written (escapes decoded).
std::string basicAuthorization(std::string_view userinfo);

}  // namespace mdp::http
