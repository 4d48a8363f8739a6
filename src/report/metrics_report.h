#pragma once
// The Prometheus text exposition format of the run's metrics.

#include "report/report_text.h"

namespace mdp::report {

void metricsReport(const FinishedRun& run, std::string& out, const TextSink& spill);

}  // namespace mdp::report
