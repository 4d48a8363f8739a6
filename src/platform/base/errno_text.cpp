/*
 * Looks up the C library's words for an errno value and derives the lower-case spelling from them.
 */
#include "platform/base/errno_text.h"

#include <string.h>

namespace mdp {

std::string errnoText(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // the GNU variant returns the text
  return text != nullptr ? text : "Unknown error " + std::to_string(err);
}

std::string errnoTextLower(int err) {
  std::string s = errnoText(err);
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The second letter decides: "RF" keeps its capital, "No" becomes "no".
  if (!s.empty() && upper(s[0]) && !(s.size() > 1 && upper(s[1])))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace mdp
