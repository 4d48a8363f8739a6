#pragma once
// A URL parser for the absolute URLs the tool dials (ws, wss, http, https): scheme, user
// information, host, port, path, raw query and fragment, by the generic syntax of
// RFC 3986 with the usual lenient reading of real-world URLs (characters that should have
// been escaped in a path or query are kept as written). It does no I/O and resolves no
// names.
//
// Parse errors read `parse "URL": reason`, the URL in double quotes with backslash
// escapes; parseUrlReason gives the reason alone, for callers that show the URL their own
// way. A caller whose URL carries a secret (a token in the query) names the secret's byte
// range, and every error text shows that range as "xxxxx", in the quoted URL and in any
// piece of it that the reason quotes.
//
// Where the password of a URL text sits is decided here, by one byte rule that needs no
// parse (urlPasswordRange); every text that shows a URL the user gave masks it with
// maskUrlPassword.

#include <cstddef>
#include <optional>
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

// As parseUrl, but the Error's text is the reason alone (`invalid port ":x" after host`),
// the bytes in `mask` shown as "xxxxx" in any piece of the URL that it quotes.
Result<Url> parseUrlReason(std::string_view raw, UrlMask mask = {});

// The password of a URL text the user gave, by one byte rule: when the text holds an "@"
// after its first "//", the password is everything from the first ":" after that "//" up
// to the last "@" of the text; nothing when there is no such "@" or no ":" before it. The
// rule asks nothing of the URL's syntax, so a password holding "@", ":", "/", "#", "?", a
// space or a quote is found whole, even in a text the parser rejects; it errs towards
// masking: in "http://h:8080/a@b" it takes "8080/a" for the password. The range may be
// empty ("http://u:@h").
std::optional<UrlMask> urlPasswordRange(std::string_view text);

// `text` with its password (urlPasswordRange) replaced by "***"; unchanged when it has
// none: "http://u:***@h/p", "http://h:***@b".
std::string maskUrlPassword(std::string_view text);

// `value` fit to be one parameter's value in a URL's query: each byte that a query cannot
// hold as it is (controls, DEL, space, " < > [ \ ] ^ ` { | }, every byte from 0x80 on)
// or that would end the value or change what it means there (# % & +) as %XX with
// capital hex digits; every other byte as it is, so a value made only of those comes back
// unchanged.
std::string escapeQueryValue(std::string_view value);

// `base` followed by `path`, joined as text (nothing escaped or normalised). With
// `dropSlash` one "/" at the end of `base` is dropped first, so "http://h/" and "/v2/a"
// give "http://h/v2/a"; without it they give "http://h//v2/a".
std::string joinUrlPath(std::string_view base, std::string_view path, bool dropSlash);

}  // namespace mdp::net
