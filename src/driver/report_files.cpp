#include "driver/report_files.h"

#include <cstdlib>
#include <utility>

#include "platform/base/interrupt.h"
#include "platform/files/atomic_file.h"
#include "platform/text/format.h"

namespace mdp::driver {
namespace {

// The requested files: option name, path, builder.
struct ReportFile {
  std::string_view option;
  const std::string& path;
  void (*build)(const ReportInput&, std::string&, const TextSink&);
};

std::vector<ReportFile> requestedFiles(const Options& o) {
  std::vector<ReportFile> files;
  if (!o.jsonPath.empty())
    files.push_back({"-json", o.jsonPath, jsonReport});
  if (!o.junitPath.empty())
    files.push_back({"-junit", o.junitPath, junitReport});
  if (!o.metricsPath.empty())
    files.push_back({"-metrics", o.metricsPath, metricsReport});
  if (!o.htmlPath.empty())
    files.push_back({"-html", o.htmlPath, htmlReport});
  return files;
}

// Writes every requested file; one line on standard error for each that fails.
bool writeAll(RunContext& ctx, std::string fatalText) {
  const std::vector<ReportFile> files = requestedFiles(ctx.options);
  if (files.empty())
    return true;
  const net::Redactor& redactor = ctx.redactor;
  auto clean = [&redactor](std::string_view t) { return redactor.line(t); };
  const FeedSummary feed = summarizeFeed(ctx.stats);
  const ReportInput in{ctx.options,           ctx.record, ctx.stats, feed, clean(fatalText),
                       ctx.clock.wallNowNs(), clean};
  bool ok = true;
  for (const ReportFile& f : files) {
    Status s = [&]() -> Status {
      auto file = files::AtomicFile::create(f.path);
      if (!file)
        return file.error();
      std::string out;
      f.build(in, out, [&file](std::string_view piece) { file->append(piece); });
      file->append(out);
      return file->commit();
    }();
    if (!s) {
      ctx.console.err("Report " + std::string(f.option) + " not written: " + s.error().text());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

std::string checkReportFiles(const Options& options) {
  for (const ReportFile& f : requestedFiles(options)) {
    if (Status s = files::checkWritable(f.path); !s)
      return "invalid value " + text::quote(f.path) + " for flag " + std::string(f.option) + ": " +
             s.error().text();
  }
  return "";
}

bool writeReportFiles(RunContext& ctx) {
  return writeAll(ctx, "");
}

void writeReportFilesAtFatalStop(RunContext& ctx, std::string_view message, int exitStatus) {
  RunRecord& r = ctx.record;
  const int64_t now = ctx.clock.monoNowNs();
  if (r.current >= 0) {
    StageRecord& stage = r.stages[static_cast<size_t>(r.current)];
    stage.state = StageState::kFailed;
    stage.elapsedNs = now - stage.startMonoNs;
    stage.error = std::string(message);
  }
  r.endedMonoNs = now;
  r.verdict.reset();
  r.exitStatus = exitStatus;
  writeAll(ctx, std::string(message));
}

void stopInterrupted(RunContext& ctx) {
  const int signal = interrupt::requestedSignal();
  const std::string message = "interrupted by " + interrupt::sigName(signal);
  writeReportFilesAtFatalStop(ctx, message, 128 + signal);
  console::fatalExit(ctx.clock.wallNowNs(), message, 128 + signal);
}

void ReportingConsole::fatalStop(std::string_view message) {
  if (ctx_ == nullptr)
    inner_.fatalStop(message);
  // A wait cut short by a stop request fails its stage: the request is the cause.
  if (interrupt::requested())
    stopInterrupted(*ctx_);
  writeReportFilesAtFatalStop(*ctx_, message);
  inner_.fatalStop(ctx_->redactor.line(message));
  std::_Exit(1);  // not reached: the inner console ends the process
}

}  // namespace mdp::driver
