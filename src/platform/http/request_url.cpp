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

// The byte range of the password: after the first ':' of the user part, up to the '@'.
std::optional<std::pair<size_t, size_t>> passwordSpan(std::string_view raw) {
  const auto span = authoritySpan(raw);
  if (!span)
    return std::nullopt;
  const std::string_view authority = raw.substr(span->first, span->second);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos)
    return std::nullopt;
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  return std::make_pair(span->first + colon + 1, at - colon - 1);
}

// The length of the quoted text at the start of `s` ("\"...\""), escapes skipped.
size_t quotedLength(std::string_view s) {
  if (s.empty() || s[0] != '"')
    return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace

Result<net::Url> parseRequestUrl(std::string_view raw) {
  net::UrlMask mask;
  if (const auto pw = passwordSpan(raw))
    mask = {pw->first, pw->second};
  auto url = net::parseUrl(raw, mask);
  if (url)
    return url;
  // Put the URL in the form every error text of the client uses in front of the reason.
  const std::string& text = url.error().text();
  constexpr std::string_view kPrefix = "parse ";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0)
    return url.error();
  const size_t quoted = quotedLength(std::string_view(text).substr(kPrefix.size()));
  if (quoted == 0)
    return url.error();
  const std::string_view shown = raw.substr(0, raw.find('#'));
  return Error("parse " + text::quote(redactedUrl(shown)) + text.substr(kPrefix.size() + quoted),
               url.error().kind());
}

std::string redactedUrl(std::string_view raw) {
  const auto pw = passwordSpan(raw);
  if (!pw)
    return std::string(raw);
  std::string out(raw.substr(0, pw->first));
  out += "***";
  out += raw.substr(pw->first + pw->second);
  return out;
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
