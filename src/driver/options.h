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
  int exitStatus = -1;      // 0 after -h or -version, 2 after an option error; -1: run
  std::string output;       // what goes to standard output when the run does not start
  std::string errorOutput;  // what goes to standard error when the run does not start
};

// Parses argv (argv[0] names the program in the usage listing). A -redis URL that cannot
// be used is an option error: `invalid value "URL" for flag -redis: reason`, the URL's
// password shown as "***". So is a layout option that cannot be used: a path not starting
// with "/", an empty -token-query without -token-header, a -token-header that is not a
// "Name: value" line holding {token} once (or names a header of the handshake), a
// -redis-key-pattern without {symbol}, an empty -login-token-field or one with a control
// character, quote or backslash. With -version (and no parse error) nothing is checked:
// `output` holds "mdp-e2e VERSION" and "libcurl V, OpenSSL V, zlib V", one line each.
CommandLine parseCommandLine(const std::vector<std::string>& argv);

// The name of the -token-header line ("" when none is given), for the banner and the
// reports, which never show the header's value. Requires: parseCommandLine accepted it.
std::string tokenHeaderName(const Options& options);

}  // namespace mdp::driver
