/*
 * Binds named options to variables owned by the caller and fills them from a command line. The add
 * functions write the starting value through the given pointer and file a Flag record under the
 * option's name. parse looks names up in that map and writes converted values through the same
 * pointers, and usage prints the map. Options must be registered before parse runs, since an
 * unknown name ends it with an error or, for help and h, a help request.
 */
#include "platform/flags/flag_set.h"

#include <charconv>
#include <cmath>

#include "platform/text/duration.h"
#include "platform/text/format.h"

namespace mdp::flags {

void FlagSet::addString(std::string name, std::string* target, std::string defaultValue,
                        std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.text = target;
  // Quoted so that the usage text shows where the default begins and ends; an empty default stays
  // empty and gets no clause there.
  flag.defaultText = defaultValue.empty() ? "" : text::quote(defaultValue);
  flag.usage = std::move(usage);
  // Assigning through operator[] makes a second registration of a name replace the first one's
  // record, so parse then writes only to the later target.
  flags_[std::move(name)] = std::move(flag);
}

void FlagSet::addDuration(std::string name, Duration* target, Duration defaultValue,
                          std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.isDuration = true;
  flag.duration = target;
  flag.defaultText = defaultValue.count() == 0 ? "" : text::formatDuration(defaultValue);
  flag.usage = std::move(usage);
  flags_[std::move(name)] = std::move(flag);
}

void FlagSet::addInt(std::string name, int64_t* target, int64_t defaultValue, int64_t minimum,
                     std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.number = target;
  flag.minimum = minimum;
  flag.defaultText = defaultValue == 0 ? "" : std::to_string(defaultValue);
  flag.usage = std::move(usage);
  flags_[std::move(name)] = std::move(flag);
}

void FlagSet::addFloat(std::string name, std::optional<double>* target, double minimum,
                       double maximum, std::string usage) {
  // Cleared rather than given a default, so the caller can tell an option left out from one given
  // as 0.
  target->reset();
  Flag flag;
  flag.real = target;
  flag.realMinimum = minimum;
  flag.realMaximum = maximum;
  flag.usage = std::move(usage);
  flags_[std::move(name)] = std::move(flag);
}

void FlagSet::addBool(std::string name, bool* target, std::string usage) {
  *target = false;
  Flag flag;
  flag.boolean = target;
  flag.usage = std::move(usage);
  flags_[std::move(name)] = std::move(flag);
}

// Walks the arguments once and writes each target as soon as its value converts, so when a later
// argument fails, the earlier options keep their new values.
ParseOutcome FlagSet::parse(const std::vector<std::string_view>& args) {
  using Kind = ParseOutcome::Kind;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-')
      break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2)
        break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Kind::kError, "bad flag syntax: " + std::string(arg)};
    }
    // Kept apart from value because "-token=" gives an empty value and must not go on to take the
    // next argument.
    bool hasValue = false;
    std::string_view value;
    // Splits at the first '=' only: "-ws=a=b" yields the name "ws" and the value "a=b".
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only after the lookup misses, so a registered "help" or "h" works as an ordinary
      // option.
      if (name == "help" || name == "h")
        return {Kind::kHelp, ""};
      return {Kind::kError, "flag provided but not defined: -" + std::string(name)};
    }
    Flag& flag = it->second;
    given_.emplace(name);
    if (flag.boolean != nullptr) {
      if (!hasValue) {
        *flag.boolean = true;
        continue;
      }
      static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
      static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
      bool parsed = false;
      for (std::string_view t : kTrue) parsed = parsed || value == t;
      bool known = parsed;
      for (std::string_view f : kFalse) known = known || value == f;
      if (!known) {
        return {Kind::kError, "invalid boolean value " + text::quote(value) + " for -" +
                                  std::string(name) + ": parse error"};
      }
      *flag.boolean = parsed;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        return {Kind::kError, "flag needs an argument: -" + std::string(name)};
      }
      // Advancing i consumes the next argument whatever it looks like, so "-token -ws" stores
      // "-ws" as the token.
      value = args[++i];
    }
    if (flag.number != nullptr) {
      // from_chars accepts no leading '+', so one is dropped here. The later look at digits[0]
      // then rejects "+-1", which would otherwise read as -1.
      const std::string_view digits = value.substr(!value.empty() && value[0] == '+' ? 1 : 0);
      int64_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      std::string reason;
      // For a number too large, from_chars still moves end past all its digits. Requiring end at
      // the end of the text sends such a number followed by letters to "parse error" instead.
      if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size())
        reason = "value out of range";
      else if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
               (digits[0] == '-' && value[0] == '+'))
        reason = "parse error";
      else if (n < flag.minimum)
        reason = "must be at least " + std::to_string(flag.minimum);
      if (!reason.empty()) {
        return {Kind::kError, "invalid value " + text::quote(value) + " for flag -" +
                                  std::string(name) + ": " + reason};
      }
      *flag.number = n;
    } else if (flag.real != nullptr) {
      const std::string_view digits = value.substr(!value.empty() && value[0] == '+' ? 1 : 0);
      double x = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
      std::string reason;
      // from_chars also reads "inf" and "nan", hence the isfinite test. A magnitude no double can
      // hold, such as 1e999, sets ec and is a parse error too.
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
          (digits[0] == '-' && value[0] == '+') || !std::isfinite(x))
        reason = "parse error";
      else if (x < flag.realMinimum || x > flag.realMaximum)
        reason = "must be from " + text::formatShortest(flag.realMinimum) + " to " +
                 text::formatShortest(flag.realMaximum);
      if (!reason.empty()) {
        return {Kind::kError, "invalid value " + text::quote(value) + " for flag -" +
                                  std::string(name) + ": " + reason};
      }
      *flag.real = x;
    } else if (flag.isDuration) {
      const auto d = text::parseDuration(value);
      if (!d) {
        return {Kind::kError, "invalid value " + text::quote(value) + " for flag -" +
                                  std::string(name) + ": parse error"};
      }
      *flag.duration = *d;
    } else {
      flag.text->assign(value);
    }
  }
  return {Kind::kOk, ""};
}

std::string FlagSet::usage(std::string_view program) const {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -" + name;
    if (flag.boolean == nullptr)
      out += flag.number != nullptr ? " int"
             : flag.real != nullptr ? " float"
             : flag.isDuration      ? " duration"
                                    : " string";
    out += "\n    \t" + flag.usage;
    if (!flag.defaultText.empty())
      out += " (default " + flag.defaultText + ")";
    out += '\n';
  }
  return out;
}

}  // namespace mdp::flags
