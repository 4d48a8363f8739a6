#pragma once
// The tool's options and the outcome of reading the command line.

#include <string>
#include <vector>

#include "driver/run_context.h"
#include "platform/flags/flag_set.h"

namespace mdp::driver {

// Defines the options (the usage listing sorts them by name) with their defaults and usage
// texts; each option's value lands in `options`.
void defineOptions(flags::FlagSet& flags, Options& options);

struct CommandLine {
  Options options;
  int exitStatus = -1;      // 0 after a help request, 2 after an option error; -1: run
  std::string errorOutput;  // what goes to standard error when the run does not start
};

// Parses argv (argv[0] names the program in the usage listing). A -redis URL that cannot
// be used is an option error: `invalid value "URL" for flag -redis: reason`, the URL's
// password shown as "***".
CommandLine parseCommandLine(const std::vector<std::string>& argv);

}  // namespace mdp::driver
