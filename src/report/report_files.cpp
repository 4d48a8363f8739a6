/*
 * Checks the requested output paths before a run and writes the reports after it. Both steps walk
 * the table from reportFormats(), whose rows name the option, the path member and the renderer, so
 * a new row is checked and written without changes here. The summary is handled apart because it
 * is appended to its file, not put in its place.
 */
#include "report/report_files.h"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/text/format.h"
#include "report/report_formats.h"
#include "report/summary_report.h"

namespace mdp::report {

std::string checkReportFiles(const ReportPaths& paths) {
  // Each file option in order, the summary's last.
  std::vector<std::pair<std::string_view, const std::string*>> files;
  for (const ReportFormat& f : reportFormats()) files.emplace_back(f.option, &(paths.*f.path));
  files.emplace_back(kSummaryOption, &paths.summary);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string_view option = files[i].first;
    const std::string* path = files[i].second;
    if (path->empty())
      continue;
    const auto refused = [&](std::string_view reason) {
      return "invalid value " + text::quote(*path) + " for flag -" + std::string(option) + ": " +
             std::string(reason);
    };
    if (Status s = files::checkWritable(*path); !s)
      return refused(s.error().text());
    // Only earlier options are compared, so each pair is tested once and the later option is the
    // one refused: json and summary on one file gives an error for -summary.
    for (size_t e = 0; e < i; ++e) {
      if (!files[e].second->empty() && files::sameFile(*files[e].second, *path))
        return refused("same file as -" + std::string(files[e].first));
    }
  }
  return "";
}

bool writeReportFiles(const FinishedRun& run, console::Console& console) {
  bool ok = true;
  for (const ReportFormat& f : reportFormats()) {
    const std::string& path = run.options.reports.*f.path;
    if (path.empty())
      continue;
    // The lambda gathers the ways one file can fail into a single Status, so the loop goes on to
    // the next format after a failure.
    Status s = [&]() -> Status {
      auto file = files::AtomicFile::create(path);
      if (!file)
        return file.error();
      std::string out;
      // Pieces the renderer spills go to the file at once and `out` holds the remainder, so `out`
      // must be appended after the call and before the commit.
      f.render(run, out, [&file](std::string_view piece) { file->append(piece); });
      file->append(out);
      return file->commit();
    }();
    if (!s) {
      console.err("Report -" + std::string(f.option) + " not written: " + s.error().text());
      ok = false;
    }
  }
  // appendSummary stands first so that it also runs when a report failed; with `ok` in front, &&
  // would skip it.
  return appendSummary(run, console) && ok;
}

bool appendSummary(const FinishedRun& run, console::Console& console) {
  const std::string& path = run.options.reports.summary;
  if (path.empty())
    return true;
  std::string summary;
  summaryReport(run, summary);
  if (Status s = files::appendToFile(path, summary); !s) {
    console.err("Report -" + std::string(kSummaryOption) + " not written: " + s.error().text());
    return false;
  }
  return true;
}

}  // namespace mdp::report
