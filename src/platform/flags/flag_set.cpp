#include "platform/flags/flag_set.h"

#include "platform/text/duration.h"
#include "platform/text/format.h"

namespace mdp::flags {

void FlagSet::addString(std::string name, std::string* target, std::string defaultValue,
                        std::string usage) {
  *target = defaultValue;
  Flag flag;
  flag.text = target;
  flag.defaultText = defaultValue.empty() ? "" : text::quote(defaultValue);
  flag.usage = std::move(usage);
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

ParseOutcome FlagSet::parse(const std::vector<std::string_view>& args) {
  using Kind = ParseOutcome::Kind;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Kind::kError, "bad flag syntax: " + std::string(arg)};
    }
    bool hasValue = false;
    std::string_view value;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return {Kind::kHelp, ""};
      return {Kind::kError, "flag provided but not defined: -" + std::string(name)};
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        return {Kind::kError, "flag needs an argument: -" + std::string(name)};
      }
      value = args[++i];
    }
    Flag& flag = it->second;
    if (flag.isDuration) {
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
    out += "  -" + name + (flag.isDuration ? " duration" : " string");
    out += "\n    \t" + flag.usage;
    if (!flag.defaultText.empty()) out += " (default " + flag.defaultText + ")";
    out += '\n';
  }
  return out;
}

}  // namespace mdp::flags
