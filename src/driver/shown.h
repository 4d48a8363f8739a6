#pragma once
// What the reports and the fatal line may show of the run's texts: the run's secrets, held
// by its redactor (RunContext::redactor), taken out of a failed stage's error, the fatal
// text and the options. The banner and the Redis diagnostics use the redactor directly.

#include <string>
#include <string_view>

#include "driver/run_context.h"
#include "report/run_record.h"

namespace mdp::driver {

// Gives the run's redactor every secret known at the start: the URL passwords of -backend,
// -ws and -redis, the token option, MDP_E2E_TOKEN, the login password and the Redis
// password from the environment. (A token from the login is added when it arrives.)
void noteSecrets(RunContext& ctx);

// `text` as the reports and the fatal line show it: the run's secrets masked.
std::string shownText(const RunContext& ctx, std::string_view text);

// The options as the reports show them.
report::ShownOptions shownOptions(const RunContext& ctx);

}  // namespace mdp::driver
