#pragma once
// The report files a run writes when asked (see report_formats.h): checked at start, then
// each rendered from the finished run and written whole (temporary file, then rename), also
// after a fatal stop. The texts they show come masked in the finished run.

#include <string>

#include "platform/console/console.h"
#include "report/run_record.h"

namespace mdp::report {

// Checks at start that each requested report file, and the summary file, can be written (its
// folder exists and takes a new file, and it is not a folder, FIFO, socket or device), and
// that no two options name the same file. Returns the one line to print, naming the option, the
// file and the reason; empty when all can be written.
std::string checkReportFiles(const ReportPaths& paths);

// Writes the requested files (`run.options.reports`), then appends the summary when one is
// asked for. A file that cannot be written gets one line on standard error; returns false
// when any could not be written.
bool writeReportFiles(const FinishedRun& run, console::Console& console);

// Appends the Markdown summary of `run` (summary_report.h) to `run.options.reports.summary`
// when it is set: in place, never renamed, so a file that other steps append to (a CI job's
// summary) keeps what they wrote; one summary per call. A failure gets one line on standard
// error and returns false.
bool appendSummary(const FinishedRun& run, console::Console& console);

}  // namespace mdp::report
