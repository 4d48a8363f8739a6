#pragma once
// The run frame: banner, the six stages in their fixed order, the closing report.

#include "driver/run_context.h"

namespace mdp::driver {

// Runs the whole test. Returns the exit status of a run that reaches its end (0, whatever
// the verdict); a stage that cannot go on ends the process through the fatal stop.
int runTest(RunContext& ctx);

}  // namespace mdp::driver
