#pragma once
// The banner the run starts with.

#include "driver/run_context.h"
#include "platform/console/console.h"

namespace mdp::driver {

// The banner: title between rules, the three endpoints and the period; never the token.
void printBanner(console::Console& console, const Options& options);

}  // namespace mdp::driver
