#pragma once
// The HTML report: one self-contained page (report_page.html, compiled in) drawn from the
// JSON document in the rows layout, which it embeds.

#include "report/report_text.h"

namespace mdp::report {

void htmlReport(const FinishedRun& run, std::string& out, const TextSink& spill);

}  // namespace mdp::report
