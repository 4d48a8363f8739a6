#include "platform/net/redactor.h"

#include <algorithm>
#include <optional>

#include "platform/net/url.h"

namespace mdp::net {
namespace {

constexpr std::string_view kMask = "xxxxx";

// `s` with "\"" and "\\" escaped, as a JSON string or a quoted text carries it.
std::string backslashEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// A stretch of the text to replace.
struct Span {
  size_t begin;
  size_t end;
  std::string_view with;
};

}  // namespace

void Redactor::addSecret(std::string_view secret) {
  if (secret.empty())
    return;
  for (std::string form : {std::string(secret), backslashEscaped(secret)}) {
    if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end())
      secrets_.push_back(std::move(form));
  }
}

void Redactor::addUrl(std::string_view urlText) {
  const std::optional<UrlMask> password = urlPasswordRange(urlText);
  if (!password)
    return;
  const std::string_view raw = urlText.substr(password->offset, password->length);
  addSecret(raw);
  // The password as it goes to the peer: escapes decoded, by the parser's reading.
  if (auto parsed = parseUrlReason(urlText); parsed && parsed->hasPassword)
    addSecret(parsed->password);
  urls_.emplace_back(std::string(urlText), maskUrlPassword(urlText));
}

std::string Redactor::url(std::string_view urlText) {
  return maskUrlPassword(urlText);
}

std::string Redactor::text(std::string_view s) const {
  return masked(s, 0);
}

std::string Redactor::line(std::string_view s) const {
  const size_t colon = s.find(": ");
  return masked(s, colon == std::string_view::npos ? s.size() : colon + 2);
}

std::string Redactor::masked(std::string_view s, size_t searchFrom) const {
  std::vector<Span> spans;
  for (const auto& [given, shown] : urls_) {
    for (size_t at = 0; (at = s.find(given, at)) != std::string_view::npos; at += given.size())
      spans.push_back({at, at + given.size(), shown});
  }
  for (const std::string& secret : secrets_) {
    if (secret.size() < kMinSearchedSecret)
      continue;
    for (size_t at = searchFrom; (at = s.find(secret, at)) != std::string_view::npos; ++at)
      spans.push_back({at, at + secret.size(), kMask});
  }
  if (spans.empty())
    return std::string(s);
  // Overlapping matches merge into one; a whole URL wins over a secret inside it.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < spans.size();) {
    Span merged = spans[i];
    for (++i; i < spans.size() && spans[i].begin < merged.end; ++i) {
      if (spans[i].end > merged.end) {
        merged.end = spans[i].end;
        merged.with = kMask;  // a URL cut by a secret: mask the whole stretch
      }
    }
    out.append(s.substr(pos, merged.begin - pos));
    out.append(merged.with);
    pos = merged.end;
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace mdp::net
