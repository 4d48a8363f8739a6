#pragma once
// The run frame: banner, the six stages in their fixed order with the second statistics
// probe after stage 6, the closing report and the report files. It owns failure: a stage
// that cannot go on returns its error, and the frame records it, writes the reports and
// prints the fatal line; only the caller ends the process.

#include <string>

#include "driver/run_context.h"

namespace mdp::driver {

struct RunOutcome {
  int exitStatus = 0;      // 0, 3 (-strict and not passed) or 1 (a fatal stop, a report)
  bool fatalStop = false;  // a stage stopped the run: end the process at once, exitStatus
  std::string fatalText;   // the stop's text as the fatal line shows it, empty otherwise
};

// Runs the whole test once on `ctx`, which must be fresh (a later run gets a new context).
// After a fatal stop the reports are written first, then the fatal line, in one write,
// after every line printed so far; the run's connections are left open, untouched, so the
// caller can end the process without sending anything (destroying the context closes them).
RunOutcome runTest(RunContext& ctx);

}  // namespace mdp::driver
