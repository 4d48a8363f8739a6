#pragma once
// Command-line options of the stand-alone bench programs: "--name value" or "--name=value"
// pairs, numbers read whole with std::from_chars.

#include <charconv>
#include <string_view>
#include <system_error>

namespace mdp::bench {

// Reads all of `text` as a number into `out`. Returns false (out unspecified) otherwise.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Calls take(name, value) for each option of argv in order. Returns false as soon as an
// option has no value or take returns false for one; true after the last.
template <typename Take>
bool forEachOption(int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    const size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return false;
    }
    if (!take(arg, value))
      return false;
  }
  return true;
}

}  // namespace mdp::bench
