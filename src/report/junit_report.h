#pragma once
// The JUnit XML report, in the common Ant JUnit form: one test case per stage and one per
// criterion of the verdict.

#include "report/report_text.h"

namespace mdp::report {

void junitReport(const FinishedRun& run, std::string& out, const TextSink& spill);

}  // namespace mdp::report
