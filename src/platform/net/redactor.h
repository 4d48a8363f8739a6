#pragma once
// The one home of a run's secrets: every token and password the run holds, and how a text
// is cleaned of them before it leaves the process (console lines, the fatal line, report
// files). It knows no protocol and sends nothing.
//
// Two ways of masking, by where a text comes from:
// - A URL text the user gave is masked by its structure: its password (the byte rule of
//   urlPasswordRange) shows as "***", whatever its length.
// - A text that holds what a peer wrote (an error reply, a reason phrase, a diagnostic
//   line) is masked by substring: every occurrence of a secret shows as "xxxxx". Only
//   secrets of kMinSearchedSecret bytes or more are searched for. A shorter secret is
//   never searched for in such texts: it occurs by chance in the words around it, so
//   masking it would garble the tool's own texts (with the token "t", "Redis connection
//   failed: dial tcp" would read "Redis connecxxxxxion failed: dial xxxxxcp") and, by
//   showing where it matched, reveal the secret it was meant to hide.
// Callers keep their own fixed texts (labels, headings, the words in front of a cause) out
// of text() (line() does so for "words: cause"), so masking never alters them.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mdp::net {

// The shortest secret text() searches for.
inline constexpr size_t kMinSearchedSecret = 4;

class Redactor {
 public:
  // A secret a peer may echo: a token, a password. Also kept in the form a JSON string or
  // a quoted text carries it ("\"" and "\\" escaped). An empty secret is ignored.
  void addSecret(std::string_view secret);

  // A URL text the user gave (a -backend, -ws or -redis value). Its password becomes a
  // secret, as written and, when the URL parses, as the parser decodes it (the form the
  // peer receives), and text() shows the URL masked wherever it appears whole. A text
  // without a password is ignored.
  void addUrl(std::string_view urlText);

  // A URL text the user gave, as every text shows it: its password as "***".
  static std::string url(std::string_view urlText);

  // `text` with every added URL masked as url() masks it, and every secret of
  // kMinSearchedSecret bytes or more replaced by "xxxxx". Matches are found in the text as
  // given, so one mask never creates or hides another.
  std::string text(std::string_view s) const;

  // A line in the tool's own form "words: cause" (a fatal line, a diagnostic line, a
  // report's copy of either, an option's value): every added URL is masked wherever it
  // appears, and secrets are searched for only after the first ": ", so the tool's words
  // in front of it stay as they are. A line without ": " holds no cause.
  std::string line(std::string_view s) const;

 private:
  std::string masked(std::string_view s, size_t searchFrom) const;

  std::vector<std::string> secrets_;
  std::vector<std::pair<std::string, std::string>> urls_;  // as given, as shown
};

}  // namespace mdp::net
