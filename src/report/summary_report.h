#pragma once
// The run's summary in Markdown, for a page that shows Markdown appended by each step of a
// job (GitHub's job summary): the verdict and its reasons, the stages with their times, the
// five worst symbols by silence and by latency, and the tick rate as three figures. Every text
// from the run goes in escaped (text::appendMarkdownText), so a symbol cannot break a table
// or open markup. It judges nothing: it shows the record's verdict.

#include <cstddef>
#include <string>
#include <string_view>

#include "report/run_record.h"

namespace mdp::report {

// The option that asks for the summary, without its dash.
inline constexpr std::string_view kSummaryOption = "summary";

// The most bytes one summary takes; a longer one is cut at a line and says so.
inline constexpr size_t kSummaryCapBytes = 64 * 1024;

// Appends the summary of `run` to `out`: at most kSummaryCapBytes, ending in an empty line
// so that summaries appended one after another stay apart.
void summaryReport(const FinishedRun& run, std::string& out);

}  // namespace mdp::report
