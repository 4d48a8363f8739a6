#pragma once
// A command-line option parser: text, duration, whole-number, decimal and switch options with
// names, defaults and usage texts. One or two leading dashes, "-name=value" or "-name value",
// parsing stops at the first non-option or after "--", and "-h"/"-help" ask for the usage listing.
// It prints nothing itself: the caller gets the outcome and the texts to show.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"

namespace mdp::flags {

struct ParseOutcome {
  enum class Kind { kOk, kHelp, kError };
  Kind kind = Kind::kOk;
  std::string message;  // for kError: the one-line reason, such as "bad flag syntax: -=x"
};

class FlagSet {
 public:
  // `target` must outlive the FlagSet; it receives the default at once.
  void addString(std::string name, std::string* target, std::string defaultValue,
                 std::string usage);
  void addDuration(std::string name, Duration* target, Duration defaultValue, std::string usage);
  // A whole number in decimal, with an optional sign, from `minimum` up. A value that is
  // not such a number fails with "parse error", one beyond the 64-bit range with "value out
  // of range", one below `minimum` with "must be at least N".
  void addInt(std::string name, int64_t* target, int64_t defaultValue, int64_t minimum,
              std::string usage);
  // A decimal number (as from_chars reads it, an optional leading '+' allowed) from `minimum`
  // to `maximum`, unset unless given. A value that is not such a number fails with "parse
  // error", one outside the range with "must be from MIN to MAX".
  void addFloat(std::string name, std::optional<double>* target, double minimum, double maximum,
                std::string usage);
  // A switch, false by default: "-name" sets it; "-name=VALUE" takes 1, 0, t, f, T, F,
  // true, false, TRUE, FALSE, True or False. It never takes the next argument as its value.
  void addBool(std::string name, bool* target, std::string usage);

  // Parses the arguments that follow the command name. The arguments from the first
  // non-option on are never read. An option given twice takes its last value.
  ParseOutcome parse(const std::vector<std::string_view>& args);

  // "Usage of PROGRAM:\n" then each option by name: "  -name word\n    \tusage (default …)\n".
  std::string usage(std::string_view program) const;

  // Whether the last parse gave option `name` a value (its default does not count).
  bool given(std::string_view name) const { return given_.find(name) != given_.end(); }

 private:
  struct Flag {
    bool isDuration = false;
    std::string* text = nullptr;
    Duration* duration = nullptr;
    bool* boolean = nullptr;
    int64_t* number = nullptr;
    int64_t minimum = 0;
    std::optional<double>* real = nullptr;
    double realMinimum = 0;
    double realMaximum = 0;
    std::string defaultText;  // the default in its printed form; empty means no clause
    std::string usage;
  };
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> given_;
};

}  // namespace mdp::flags
