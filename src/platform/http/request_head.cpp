#include "platform/http/request_head.h"

#include <string_view>

#include "platform/base/version.h"
#include "platform/text/ascii.h"

namespace mdp::http {
namespace {

// %XX escapes decoded (the user part of a URL is written escaped).
std::string percentDecoded(std::string_view s) {
  const auto hex = text::hexDigitValue;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&in](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[i])); };
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < in.size()) {
    unsigned n = byte(i) << 16;
    if (i + 1 < in.size())
      n |= byte(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string basicAuthorization(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  std::string plain = percentDecoded(userinfo.substr(0, colon));
  plain += ':';
  if (colon != std::string_view::npos)
    plain += percentDecoded(userinfo.substr(colon + 1));
  return "Basic " + base64(plain);
}

std::vector<std::string> requestHeaderLines(const HeadParts& parts) {
  std::vector<std::string> lines;
  lines.push_back("Host: " + std::string(parts.hostPort));
  lines.push_back(std::string("User-Agent: ") + kProductToken);
  if (parts.withBody)
    lines.push_back("Content-Length: " + std::to_string(parts.bodySize));
  if (parts.url.hasUserInfo) {
    lines.push_back("Authorization: " + basicAuthorization(parts.url.userInfo));
  }
  for (const Header& h : parts.callerHeaders) lines.push_back(h.name + ": " + h.value);
  if (parts.referer)
    lines.push_back("Referer: " + *parts.referer);
  lines.push_back("Accept-Encoding: gzip");
  // Empty values keep libcurl from writing these headers of its own.
  lines.push_back("Accept:");
  lines.push_back("Expect:");
  lines.push_back("Proxy-Connection:");
  return lines;
}

}  // namespace mdp::http
