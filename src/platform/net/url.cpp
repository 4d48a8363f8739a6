/*
 * Splits a URL's text into a Url, writes its parts back in escaped form, and hides passwords in
 * texts meant for display. parseUrl and parseUrlReason put a Parser over the caller's text and run
 * parse(), which cuts at the first "#", hands the front to parseMain and decodes the rest as the
 * fragment. parseMain takes scheme, query, authority and path in that order, passing offsets into
 * the raw text so that an error can quote a piece with the secret range masked. The password and
 * query helpers need no parse.
 */
#include "platform/net/url.h"

#include <algorithm>
#include <optional>

#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::net {
namespace {

enum class Mode { kHost, kPath, kUserInfo, kFragment };

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether byte `c` must be written as %XX in the given part of a URL.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c))
    return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      if (mode == Mode::kPath)
        return c == '?';
      if (mode == Mode::kUserInfo)
        return c == '@' || c == '/' || c == '?' || c == ':';
      return false;  // fragment
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Accepts more than shouldEscape leaves bare: "!" or "[" may stand in a path as written, though
// escapePath would turn them into %21 and %5B. A "%" passes without a look at its digits, since
// parseMain has already decoded the same text.
bool validEncodedPath(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (shouldEscape(c, Mode::kPath))
          return false;
    }
  }
  return true;
}

// Appends byte `c` as %XX, with capital hex digits.
void appendPercentEscape(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that a byte from 0x80 on still gives two indexes from 0 to 15: 0xC3 gives 12 and
  // 3, written as %C3.
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

std::string escapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (shouldEscape(c, Mode::kPath)) {
      appendPercentEscape(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty())
    return true;
  if (port[0] != ':')
    return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parse in progress: the raw text and the secret range that error texts mask.
class Parser {
 public:
  // Keeps a view, not a copy, so the raw text must outlive the Parser. Positions passed to the
  // methods count from the start of that text, as the mask's offset does.
  Parser(std::string_view raw, UrlMask mask) : raw_(raw), mask_(mask) {}

  // raw_[pos, pos+len) with the secret range shown as "xxxxx".
  std::string masked(size_t pos, size_t len) const {
    const size_t end = pos + len;
    const size_t mEnd = mask_.offset + mask_.length;
    if (mask_.length == 0 || end <= mask_.offset || pos >= mEnd) {
      return std::string(raw_.substr(pos, len));
    }
    // The mask may begin before the piece, and then nothing precedes the "xxxxx": with a mask of 9
    // bytes at offset 17, the three bytes at 21 show as "xxxxx" alone. The fixed width keeps the
    // secret's length out of the text.
    std::string out(raw_.substr(pos, mask_.offset > pos ? mask_.offset - pos : 0));
    out += "xxxxx";
    if (end > mEnd)
      out += raw_.substr(mEnd, end - mEnd);
    return out;
  }
  std::string quoted(size_t pos, size_t len) const { return text::quote(masked(pos, len)); }

  // Decodes %XX escapes in raw_[pos, pos+len). Returns the reason text on failure.
  Result<std::string> unescape(size_t pos, size_t len, Mode mode) const {
    const std::string_view s = raw_.substr(pos, len);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      const char c = s[i];
      if (c == '%') {
        const int hi = i + 2 < s.size() ? text::hexDigitValue(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? text::hexDigitValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          return Error("invalid URL escape " + quoted(pos + i, std::min<size_t>(3, s.size() - i)));
        }
        // In a host an escape may stand for a byte from 0x80 on or for "%" itself, so "%41" is
        // refused though well formed. "%25" lets an IPv6 zone through: "[fe80::1%25eth0]" decodes
        // to "[fe80::1%eth0]".
        if (mode == Mode::kHost && hi < 8 && s.substr(i, 3) != "%25") {
          return Error("invalid URL escape " + quoted(pos + i, 3));
        }
        out += static_cast<char>(hi * 16 + lo);
        // Steps past the whole escape, so its result is not decoded again: "%2541" gives "%41".
        i += 3;
        continue;
      }
      if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, mode)) {
        return Error("invalid character " + quoted(pos + i, 1) + " in host name");
      }
      out += c;
      ++i;
    }
    return out;
  }

  // The URL without its fragment: raw_[0, end).
  Result<Url> parseMain(size_t end) const {
    const std::string_view s = raw_.substr(0, end);
    // Runs before anything is split, so a control byte is the error reported even when the scheme
    // or host is bad too.
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f)
        return Error("net/url: invalid control character in URL");
    }
    Url url;
    size_t rest = 0;  // start of what follows the scheme
    // Looks for a scheme: letters, and after the first place also digits, "+", "-" and ".", up to
    // a ":". Other characters end the search without one, as the "/" in "a/b:c" does.
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        continue;
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        if (i == 0)
          break;
        continue;
      }
      if (c == ':') {
        if (i == 0)
          return Error("missing protocol scheme");
        url.scheme = std::string(s.substr(0, i));
        url.scheme = text::lowerAscii(url.scheme);
        rest = i + 1;
      }
      break;
    }

    size_t restEnd = s.size();
    const std::string_view afterScheme = s.substr(rest);
    // The query is cut off before the authority is looked for, so a "/" or "@" inside it cannot be
    // taken for the start of the path or the end of the user information.
    const size_t q = afterScheme.find('?');
    if (q != std::string_view::npos) {
      if (q + 1 == afterScheme.size()) {
        url.forceQuery = true;
      } else {
        url.rawQuery = std::string(afterScheme.substr(q + 1));
      }
      restEnd = rest + q;
    }
    std::string_view r = s.substr(rest, restEnd - rest);

    if (r.empty() || r[0] != '/') {
      if (!url.scheme.empty()) {
        url.opaque = std::string(r);
        return url;
      }
      const std::string_view segment = r.substr(0, r.find('/'));
      if (segment.find(':') != std::string_view::npos) {
        return Error("first path segment in URL cannot contain colon");
      }
    }

    size_t pathPos = rest;
    if ((!url.scheme.empty() || r.substr(0, 3) != "///") && r.substr(0, 2) == "//") {
      const size_t authPos = rest + 2;
      std::string_view authority = r.substr(2);
      const size_t slash = authority.find('/');
      if (slash != std::string_view::npos)
        authority = authority.substr(0, slash);
      pathPos = authPos + authority.size();
      auto ok = parseAuthority(authPos, authority.size(), url);
      if (!ok)
        return ok.error();
    }
    const size_t pathLen = restEnd - pathPos;
    auto path = unescape(pathPos, pathLen, Mode::kPath);
    if (!path)
      return path.error();
    url.path = std::move(*path);
    // Kept beside the decoded form so that escapedPath can give "/%41/x" back unchanged, which
    // decoding to "/A/x" would lose.
    url.rawPath = std::string(raw_.substr(pathPos, pathLen));
    return url;
  }

  Status parseAuthority(size_t pos, size_t len, Url& url) const {
    const std::string_view a = raw_.substr(pos, len);
    // The last "@" counts, so "a@b@h" has the user "a@b" and the host "h". The host is parsed
    // first, and its error wins when both are bad.
    const size_t at = a.rfind('@');
    const size_t hostPos = at == std::string_view::npos ? pos : pos + at + 1;
    const size_t hostLen = pos + len - hostPos;
    auto host = parseHost(hostPos, hostLen);
    if (!host)
      return host.error();
    url.host = std::move(*host);
    if (at == std::string_view::npos)
      return Status::success();
    const std::string_view user = a.substr(0, at);
    for (char c : user) {
      if (isAlnum(c))
        continue;
      static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
      if (kAllowed.find(c) == std::string_view::npos)
        return Error("net/url: invalid userinfo");
    }
    // Split before decoding, so an escaped colon stays in the name: "a%3Ab:c" gives "a:b" and "c".
    const size_t colon = user.find(':');
    auto name =
        unescape(pos, colon == std::string_view::npos ? user.size() : colon, Mode::kUserInfo);
    if (!name)
      return name.error();
    if (colon != std::string_view::npos) {
      auto pass = unescape(pos + colon + 1, user.size() - colon - 1, Mode::kUserInfo);
      if (!pass)
        return pass.error();
      url.hasPassword = true;
      url.password = std::move(*pass);
    }
    url.username = std::move(*name);
    url.hasUserInfo = true;
    url.userInfo = std::string(user);
    return Status::success();
  }

  Result<std::string> parseHost(size_t pos, size_t len) const {
    const std::string_view h = raw_.substr(pos, len);
    if (!h.empty() && h[0] == '[') {
      // Colons inside the brackets belong to the address, so just the text after the last "]" is
      // checked as a port.
      const size_t close = h.rfind(']');
      if (close == std::string_view::npos)
        return Error("missing ']' in host");
      if (!validOptionalPort(h.substr(close + 1))) {
        return Error("invalid port " + quoted(pos + close + 1, len - close - 1) + " after host");
      }
    } else {
      const size_t colon = h.rfind(':');
      if (colon != std::string_view::npos && !validOptionalPort(h.substr(colon))) {
        return Error("invalid port " + quoted(pos + colon, len - colon) + " after host");
      }
    }
    return unescape(pos, len, Mode::kHost);
  }

 private:
  std::string_view raw_;
  UrlMask mask_;
};

// Host and port of a "host[:port]" text, the port only when it is valid.
std::pair<std::string_view, std::string_view> splitHost(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  const size_t colon = host.rfind(':');
  // The digit check keeps the last colon of "[::1]" from being taken for a port separator: ":1]"
  // fails it, so the address stays whole.
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

std::string Url::hostname() const {
  return std::string(splitHost(host).first);
}
std::string Url::port() const {
  return std::string(splitHost(host).second);
}

std::string Url::escapedPath() const {
  // One byte that needs escaping switches the whole path to the re-escaped form: "/a b/%41" comes
  // out as "/a%20b/A", while "/%41/x" is returned as written.
  if (validEncodedPath(rawPath))
    return rawPath;
  return escapePath(path);
}

std::string Url::requestUri() const {
  std::string result;
  if (opaque.empty()) {
    result.append(escapedPath());
    if (result.empty())
      result.push_back('/');
  } else {
    if (opaque.rfind("//", 0) == 0)
      result.append(scheme).push_back(':');
    result.append(opaque);
  }
  if (forceQuery || !rawQuery.empty())
    result.append(1, '?').append(rawQuery);
  return result;
}

namespace {

// A failed parse: the reason, and how much of the raw text the error quotes (the URL
// without its fragment, or all of it when the fragment failed).
struct Parsed {
  Result<Url> url;
  size_t shownLength = 0;
};

Parsed parse(const Parser& p, std::string_view raw) {
  const size_t hash = raw.find('#');
  const size_t end = hash == std::string_view::npos ? raw.size() : hash;
  auto url = p.parseMain(end);
  if (!url)
    return {url.error(), end};
  if (hash != std::string_view::npos && hash + 1 < raw.size()) {
    auto frag = p.unescape(hash + 1, raw.size() - hash - 1, Mode::kFragment);
    if (!frag)
      return {frag.error(), raw.size()};
    url->fragment = std::move(*frag);
  }
  return {std::move(url), 0};
}

}  // namespace

Result<Url> parseUrl(std::string_view raw, UrlMask mask) {
  const Parser p(raw, mask);
  Parsed parsed = parse(p, raw);
  if (!parsed.url)
    return Error("parse " + p.quoted(0, parsed.shownLength) + ": " + parsed.url.error().text());
  return std::move(parsed.url);
}

Result<Url> parseUrlReason(std::string_view raw, UrlMask mask) {
  const Parser p(raw, mask);
  return std::move(parse(p, raw).url);
}

std::optional<UrlMask> urlPasswordRange(std::string_view text) {
  const size_t slashes = text.find("//");
  if (slashes == std::string_view::npos)
    return std::nullopt;
  const size_t start = slashes + 2;
  const size_t at = text.rfind('@');
  // An "@" before the "//" does not count; stopping here also keeps at - start from wrapping below
  // zero.
  if (at == std::string_view::npos || at < start)
    return std::nullopt;
  const size_t colon = text.substr(start, at - start).find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  return UrlMask{start + colon + 1, at - start - colon - 1};
}

std::string maskUrlPassword(std::string_view text) {
  const std::optional<UrlMask> password = urlPasswordRange(text);
  if (!password)
    return std::string(text);
  std::string out(text.substr(0, password->offset));
  out += "***";
  out += text.substr(password->offset + password->length);
  return out;
}

std::string escapeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    bool escape = b <= 0x20 || b >= 0x7F;
    // "%" is among these, so a value that is already escaped gets escaped again: "%20" becomes
    // "%2520".
    switch (c) {
      case '"':
      case '#':
      case '%':
      case '&':
      case '+':
      case '<':
      case '>':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        escape = true;
        break;
      default:
        break;
    }
    if (escape)
      appendPercentEscape(out, c);
    else
      out += c;
  }
  return out;
}

std::string joinUrlPath(std::string_view base, std::string_view path, bool dropSlash) {
  // Shortens the local view by one "/" at most. The test for empty comes first because back()
  // needs a character.
  if (dropSlash && !base.empty() && base.back() == '/')
    base.remove_suffix(1);
  std::string out;
  out.reserve(base.size() + path.size());
  out.append(base).append(path);
  return out;
}

}  // namespace mdp::net
