#pragma once
// What the reports may show of the run's texts: the one place where the run's secrets are
// taken out before a text leaves in a report (the options, a failed stage's error, the
// fatal text). The banner, the fatal line and the Redis diagnostics are not masked here.

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_context.h"
#include "report/run_record.h"

namespace mdp::driver {

// `text` as the reports show it: every URL password and every secret of the run (the
// token option, MDP_E2E_TOKEN, the token in use, the login password, the Redis password
// from the environment) masked.
std::string shownText(const RunContext& ctx, std::string_view text);

// The options as the reports show them.
report::ShownOptions shownOptions(const RunContext& ctx);

// `text` with the password of every "scheme://user:password@" masked as "***", and every
// occurrence of each non-empty secret replaced by "xxxxx".
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace mdp::driver
