#pragma once
// A URL parser for the absolute URLs the tool dials (ws, wss, http, https): scheme, user
// information, host, port, path, raw query and fragment, by the generic syntax of
// RFC 3986 with the usual lenient reading of real-world URLs (characters that should have
// been escaped in a path or query are kept as written). It does no I/O and resolves no
// names.
//
// Parse errors read `parse "URL": reason`, the URL in double quotes with backslash
// escapes. A caller whose URL carries a secret (a token in the query) names the secret's
// byte range, and every error text shows that range as "xxxxx", in the quoted URL and in
// any piece of it that the reason quotes.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::net {

struct Url {
  std::string scheme;        // lower case ("WSS" reads as "wss"); empty for a relative URL
  std::string opaque;        // the rest of "scheme:rest" when rest does not begin with "/"
  bool hasUserInfo = false;  // an "@" in the authority ("user@", "user:pass@", even "@")
  std::string userInfo;      // as written, still escaped
  std::string username;      // the user information before its first ":", escapes decoded
  bool hasPassword = false;  // a ":" in the user information
  std::string password;      // what follows that ":", escapes decoded
  std::string host;          // host and optional port, escapes decoded: "h:8080", "[::1]:80"
  std::string path;          // decoded path ("/a b" for "/a%20b")
  std::string rawPath;       // the path exactly as written
  std::string rawQuery;      // the query as written, without "?"
  bool forceQuery = false;   // "?" present with an empty query
  std::string fragment;      // decoded fragment, without "#"

  // The host without port and without the brackets of an IPv6 literal.
  std::string hostname() const;
  // The port after the host, or "" when the URL gives none (also for a bare "h:").
  std::string port() const;
  // The path in escaped form: as written when that is a valid escaped form, else the
  // decoded path escaped again. "/" when empty.
  std::string escapedPath() const;
  // The request target: escapedPath(), then "?" and the raw query when there is one.
  std::string requestUri() const;
};

// The byte range of the raw URL that error texts must not show.
struct UrlMask {
  size_t offset = 0;
  size_t length = 0;
};

// Parses `raw`. Returns the URL or an Error (ErrorKind::kOther) such as
//   parse "ht tp://x": first path segment in URL cannot contain colon
//   parse "ws://a b/ws": invalid character " " in host name
//   parse "ws://h:x/": invalid port ":x" after host
//   parse "ws://h/%zz": invalid URL escape "%zz"
//   parse "ws://h/\x01": net/url: invalid control character in URL
//   parse "://h": missing protocol scheme
// with the bytes in `mask` shown as "xxxxx".
Result<Url> parseUrl(std::string_view raw, UrlMask mask = {});

// `value` fit to be one parameter's value in a URL's query: each byte that a query cannot
// hold as it is (controls, DEL, space, " < > [ \ ] ^ ` { | }, every byte from 0x80 on)
// or that would end the value or change what it means there (# % & +) as %XX with
// capital hex digits; every other byte as it is, so a value made only of those comes back
// unchanged.
std::string escapeQueryValue(std::string_view value);

}  // namespace mdp::net
