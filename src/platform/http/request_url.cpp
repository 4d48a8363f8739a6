#include "platform/http/request_url.h"

#include <idn2.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/text/format.h"

namespace mdp::http {
namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
    return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Where the authority of `raw` sits ("scheme://AUTHORITY/..."): offset and length, or
// nothing when the text has no scheme or no "//".
std::optional<std::pair<size_t, size_t>> authoritySpan(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && isSchemeChar(raw[i], i == 0)) ++i;
  if (i == 0 || i >= raw.size() || raw[i] != ':')
    return std::nullopt;
  if (raw.substr(i + 1, 2) != "//")
    return std::nullopt;
  const size_t start = i + 3;
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string_view::npos)
    end = raw.size();
  return std::make_pair(start, end - start);
}

}  // namespace

Result<net::Url> parseRequestUrl(std::string_view raw) {
  const std::optional<net::UrlMask> password = net::urlPasswordRange(raw);
  auto url = net::parseUrlReason(raw, password.value_or(net::UrlMask{}));
  if (url)
    return url;
  // Masked before the fragment is cut off: the password may hold a "#".
  std::string shown = net::maskUrlPassword(raw);
  shown.resize(std::min(shown.size(), shown.find('#')));
  return Error("parse " + text::quote(shown) + ": " + url.error().text(), url.error().kind());
}

std::string urlWithoutUserinfo(std::string_view raw) {
  const auto span = authoritySpan(raw);
  if (!span)
    return std::string(raw);
  const std::string_view authority = raw.substr(span->first, span->second);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos)
    return std::string(raw);
  std::string out(raw.substr(0, span->first));
  out += raw.substr(span->first + at + 1);
  return out;
}

Result<WireHost> wireHost(const net::Url& url) {
  WireHost out;
  out.name = url.hostname();
  const std::string port = url.port();
  const bool ascii = std::all_of(out.name.begin(), out.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    char* converted = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(out.name.c_str()),
                                  reinterpret_cast<uint8_t**>(&converted),
                                  IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK)
      return Error(std::string("idna: ") + idn2_strerror(rc));
    out.name = converted;
    idn2_free(converted);
  }
  const bool bracketed = !url.host.empty() && url.host.front() == '[';
  out.hostPort = bracketed ? "[" + out.name + "]" : out.name;
  if (!port.empty())
    out.hostPort += ":" + port;
  return out;
}

std::string transportUrl(std::string_view raw, std::string_view hostPort) {
  const auto span = authoritySpan(raw);
  if (!span)
    return std::string(raw);
  std::string out(raw.substr(0, span->first));
  out += hostPort;
  out += raw.substr(span->first + span->second);
  return out;
}

std::string effectivePort(const net::Url& url) {
  std::string port = url.port();
  if (!port.empty())
    return port;
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace mdp::http
