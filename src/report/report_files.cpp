#include "report/report_files.h"

#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/text/format.h"
#include "report/report_formats.h"

namespace mdp::report {

std::string checkReportFiles(const ReportPaths& paths) {
  std::vector<const ReportFormat*> earlier;  // the requested formats before this one
  for (const ReportFormat& f : reportFormats()) {
    const std::string& path = paths.*f.path;
    if (path.empty())
      continue;
    const auto refused = [&](std::string_view reason) {
      return "invalid value " + text::quote(path) + " for flag -" + std::string(f.option) + ": " +
             std::string(reason);
    };
    if (Status s = files::checkWritable(path); !s)
      return refused(s.error().text());
    for (const ReportFormat* e : earlier) {
      if (files::sameFile(paths.*e->path, path))
        return refused("same file as -" + std::string(e->option));
    }
    earlier.push_back(&f);
  }
  return "";
}

bool writeReportFiles(const FinishedRun& run, console::Console& console) {
  bool ok = true;
  for (const ReportFormat& f : reportFormats()) {
    const std::string& path = run.options.reports.*f.path;
    if (path.empty())
      continue;
    Status s = [&]() -> Status {
      auto file = files::AtomicFile::create(path);
      if (!file)
        return file.error();
      std::string out;
      f.render(run, out, [&file](std::string_view piece) { file->append(piece); });
      file->append(out);
      return file->commit();
    }();
    if (!s) {
      console.err("Report -" + std::string(f.option) + " not written: " + s.error().text());
      ok = false;
    }
  }
  return ok;
}

}  // namespace mdp::report
