#pragma once
// The report files a run writes when asked (see report_formats.h): checked at start, then
// each rendered from the finished run and written whole (temporary file, then rename), also
// after a fatal stop. The texts they show come masked in the finished run.

#include <string>

#include "platform/console/console.h"
#include "report/run_record.h"

namespace mdp::report {

// Checks at start that each requested report file can be written (its folder exists and
// takes a new file). Returns the one line to print, naming the option, the file and the
// reason; empty when all can be written.
std::string checkReportFiles(const ReportPaths& paths);

// Writes the requested files (`run.options.reports`). A file that cannot be written gets
// one line on standard error; returns false when any could not be written.
bool writeReportFiles(const FinishedRun& run, console::Console& console);

}  // namespace mdp::report
