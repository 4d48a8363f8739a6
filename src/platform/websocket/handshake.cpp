/*
 * Writes the client's upgrade request and judges the server's answer to it. A caller finds the end
 * of the head with responseHeadLength, then passes that head and the key it sent to
 * checkUpgradeResponse, which parses the head, checks status, tokens and accept value in turn, and
 * reads the compression answer last. The list parsers share one technique: a string_view cursor
 * passed by reference, which each helper moves past what it has consumed.
 */
#include "platform/websocket/handshake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace mdp::websocket {
namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
  // hence the extra byte; the resize drops it. A 20-byte digest gets 4 * 7 + 1 = 29 bytes and ends
  // up 28 long.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

bool isTokenChar(char c) {
  // As unsigned, bytes from 0x80 up compare as large values and are refused even where char is
  // signed.
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7F)
    return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Takes the token at the start of `s`; returns it and leaves `s` after it.
std::string_view nextToken(std::string_view& s) {
  // When the first character is no token character the result is empty and `s` stays put; callers
  // take that as the end of a readable list.
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  const std::string_view t = s.substr(0, i);
  s.remove_prefix(i);
  return t;
}

// A token or a quoted string (quotes and backslashes removed).
std::string nextTokenOrQuoted(std::string_view& s) {
  if (s.empty() || s[0] != '"')
    return std::string(nextToken(s));
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // string.
    if (s[i] == '\\' && i + 1 < s.size())
      ++i;
    out += s[i];
  }
  // Without a closing quote the rest of the input is consumed and the value is dropped.
  s = {};
  return {};
}

struct Header {
  // A view into the head given to parseHead, so those bytes must outlive the ParsedHead. The value
  // is an owned string because folded lines are appended to it.
  std::string_view name;
  std::string value;
};

struct ParsedHead {
  int status = 0;
  std::vector<Header> headers;
};

// Splits a head into lines without their CR LF / LF.
std::vector<std::string_view> headLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // The empty line ends the headers, and what follows it is ignored. A head that starts with one
    // yields no lines at all.
    if (line.empty())
      break;
    lines.push_back(line);
    if (nl == std::string_view::npos)
      break;
    head.remove_prefix(nl + 1);
  }
  return lines;
}

Result<ParsedHead> parseHead(std::string_view head) {
  const auto lines = headLines(head);
  if (lines.empty())
    return Error("malformed HTTP response \"\"", ErrorKind::kProtocol);
  ParsedHead out;
  const std::string_view statusLine = lines[0];
  const size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos) {
    return Error("malformed HTTP response " + text::quote(statusLine), ErrorKind::kProtocol);
  }
  const std::string_view proto = statusLine.substr(0, sp);
  // The size test comes first because the later ones index up to proto[7].
  if (proto.size() != 8 || proto.substr(0, 5) != "HTTP/" || proto[6] != '.' || proto[5] < '0' ||
      proto[5] > '9' || proto[7] < '0' || proto[7] > '9') {
    return Error("malformed HTTP version " + text::quote(proto), ErrorKind::kProtocol);
  }
  std::string_view rest = statusLine.substr(sp + 1);
  // With no second space, find returns npos and the code is all of the rest, so "HTTP/1.1 101"
  // without a reason phrase is accepted.
  const std::string_view code = rest.substr(0, rest.find(' '));
  if (code.size() != 3 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error("malformed HTTP status code " + text::quote(code), ErrorKind::kProtocol);
  }
  out.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // headLines returns no empty lines, so line[0] exists. An indented line before the first
    // header has nothing to extend and falls through to the colon check.
    if ((line[0] == ' ' || line[0] == '\t') && !out.headers.empty()) {
      out.headers.back().value += ' ';  // an obsolete folded continuation line
      out.headers.back().value += text::trimBlanks(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Error("malformed MIME header line: " + text::quote(line), ErrorKind::kProtocol);
    }
    out.headers.push_back(Header{text::trimBlanks(line.substr(0, colon)),
                                 std::string(text::trimBlanks(line.substr(colon + 1)))});
  }
  return out;
}

// Whether any `name` header holds `token` in its comma-separated list.
bool headerHasToken(const ParsedHead& head, std::string_view name, std::string_view token) {
  // Repeated headers are all searched; an unreadable element ends the search of its own header
  // only.
  for (const auto& h : head.headers) {
    if (!text::equalsIgnoreCase(h.name, name))
      continue;
    std::string_view s = h.value;
    for (;;) {
      // The assignment comes first, so nextToken starts after the blanks and advances `s` itself.
      const std::string_view t = nextToken(s = text::trimLeft(s));
      if (t.empty())
        break;
      s = text::trimLeft(s);
      // Tested before the comparison, so "websocket;v=1" does not count as the token "websocket".
      if (!s.empty() && s[0] != ',')
        break;
      if (text::equalsIgnoreCase(t, token))
        return true;
      if (s.empty())
        break;
      s.remove_prefix(1);
    }
  }
  return false;
}

// With duplicates the first one wins. The pointer refers into `head` and is null when there is no
// such header.
const std::string* firstHeader(const ParsedHead& head, std::string_view name) {
  for (const auto& h : head.headers) {
    if (text::equalsIgnoreCase(h.name, name))
      return &h.value;
  }
  return nullptr;
}

// RFC 7692 §5: the permessage-deflate answer. Returns whether compression is on, or the
// negotiation error. Only the first permessage-deflate entry counts; other extensions
// and unreadable entries are passed over.
Result<bool> compressionAnswer(const ParsedHead& head) {
  for (const auto& h : head.headers) {
    if (!text::equalsIgnoreCase(h.name, "Sec-WebSocket-Extensions"))
      continue;
    std::string_view s = h.value;
    for (;;) {
      const std::string_view name = nextToken(s = text::trimLeft(s));
      if (name.empty())
        break;
      bool serverNoTakeover = false;
      bool clientNoTakeover = false;
      bool unreadable = false;
      // Reads the parameters of one extension, leaving `s` at a comma, at the end, or at whatever
      // could not be read.
      for (;;) {
        s = text::trimLeft(s);
        if (s.empty() || s[0] != ';')
          break;
        s.remove_prefix(1);
        const std::string_view key = nextToken(s = text::trimLeft(s));
        if (key.empty()) {
          unreadable = true;
          break;
        }
        s = text::trimLeft(s);
        // The value is read only to step over it. Taking quoted strings whole keeps a comma inside
        // one, as in a="1,2", from looking like the next entry.
        if (!s.empty() && s[0] == '=') {
          s.remove_prefix(1);
          s = text::trimLeft(s);
          (void)nextTokenOrQuoted(s);
          s = text::trimLeft(s);
        }
        if (!s.empty() && s[0] != ',' && s[0] != ';') {
          unreadable = true;
          break;
        }
        if (text::equalsIgnoreCase(key, "server_no_context_takeover"))
          serverNoTakeover = true;
        if (text::equalsIgnoreCase(key, "client_no_context_takeover"))
          clientNoTakeover = true;
      }
      // Gives up on this header line only; a later Sec-WebSocket-Extensions header is still
      // examined.
      if (unreadable || (!s.empty() && s[0] != ','))
        break;
      if (text::equalsIgnoreCase(name, "permessage-deflate")) {
        // Both parameters are needed, in either order. Other parameters of the entry, such as
        // server_max_window_bits, are neither checked nor reported.
        if (!serverNoTakeover || !clientNoTakeover) {
          return Error("websocket: invalid compression negotiation", ErrorKind::kProtocol);
        }
        return true;
      }
      if (s.empty())
        break;
      s.remove_prefix(1);
    }
  }
  // No readable permessage-deflate entry means compression is off, which is not an error.
  return false;
}

}  // namespace

std::string handshakeKey(const std::array<uint8_t, 16>& nonce) {
  return base64(nonce.data(), nonce.size());
}

std::string acceptValue(std::string_view key) {
  std::string input(key);
  input.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64(digest, sizeof digest);
}

std::string upgradeRequest(const net::Url& url, std::string_view key, std::string_view userAgent,
                           std::string_view extraHeader) {
  std::string req;
  req.append("GET ").append(url.requestUri()).append(" HTTP/1.1\r\n");
  req.append("Host: ").append(url.host).append("\r\n");
  req.append("User-Agent: ").append(userAgent).append("\r\n");
  req.append("Connection: Upgrade\r\n");
  req.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
  req.append("Sec-WebSocket-Version: 13\r\n");
  req.append("Upgrade: websocket\r\n");
  if (!extraHeader.empty())
    req.append(extraHeader).append("\r\n");
  req.append("\r\n");
  return req;
}

bool handshakeOwnsHeader(std::string_view name) {
  for (std::string_view owned : {"Host", "Connection", "Upgrade", "Content-Length"}) {
    if (text::equalsIgnoreCase(name, owned))
      return true;
  }
  // The prefix also covers names that upgradeRequest does not write, such as
  // Sec-WebSocket-Protocol.
  return text::startsWithIgnoreCase(name, "Sec-WebSocket-");
}

size_t responseHeadLength(std::string_view bytes) {
  size_t lineStart = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n')
      continue;
    const size_t lineLen = i - lineStart;
    // lineStart > 0 keeps an empty first line from counting as the end of the head.
    if (lineStart > 0 && (lineLen == 0 || (lineLen == 1 && bytes[lineStart] == '\r'))) {
      // Counts the final LF, so the bytes from this offset on no longer belong to the head.
      return i + 1;
    }
    lineStart = i + 1;
  }
  return 0;
}

Result<HandshakeAnswer> checkUpgradeResponse(std::string_view head, std::string_view key) {
  auto parsed = parseHead(head);
  if (!parsed)
    return parsed.error();
  // Shared by the checks below, so they fail with the same text; the status check adds its number
  // as detail.
  const Error bad("websocket: bad handshake", ErrorKind::kProtocol);
  if (parsed->status != 101)
    return bad.withDetail("websocket: bad handshake (HTTP " + std::to_string(parsed->status) + ")");
  if (!headerHasToken(*parsed, "Upgrade", "websocket"))
    return bad;
  if (!headerHasToken(*parsed, "Connection", "upgrade"))
    return bad;
  const std::string* accept = firstHeader(*parsed, "Sec-WebSocket-Accept");
  // Compared exactly, since case matters in base64. The null test must come before the
  // dereference.
  if (accept == nullptr || *accept != acceptValue(key))
    return bad;
  auto compression = compressionAnswer(*parsed);
  if (!compression)
    return compression.error();
  return HandshakeAnswer{*compression};
}

}  // namespace mdp::websocket
