#include "driver/report_files.h"

#include <cstdlib>
#include <utility>

#include "platform/files/atomic_file.h"
#include "platform/text/format.h"

namespace mdp::driver {
namespace {

// A URL's password shows as in the banner and error texts; any other secret (a token, the
// login password) as the URL parser shows a token.
constexpr std::string_view kPasswordMask = "***";
constexpr std::string_view kMask = "xxxxx";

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
  std::vector<std::string> secrets{ctx.options.token, ctx.authToken};
  for (const auto* secret : {&ctx.loginPassword, &ctx.envToken, &ctx.redisPassword})
    if (*secret)
      secrets.push_back(**secret);
  auto clean = [secrets](std::string_view t) { return maskSecrets(t, secrets); };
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
  const std::vector<ReportFile> requested = requestedFiles(options);
  for (size_t i = 0; i < requested.size(); ++i) {
    const ReportFile& f = requested[i];
    const auto refused = [&f](std::string_view reason) {
      return "invalid value " + text::quote(f.path) + " for flag " + std::string(f.option) + ": " +
             std::string(reason);
    };
    if (Status s = files::checkWritable(f.path); !s)
      return refused(s.error().text());
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (files::sameFile(requested[earlier].path, f.path))
        return refused("same file as " + std::string(requested[earlier].option));
    }
  }
  return "";
}

bool writeReportFiles(RunContext& ctx) {
  return writeAll(ctx, "");
}

void writeReportFilesAtFatalStop(RunContext& ctx, std::string_view message) {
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
  r.exitStatus = 1;
  writeAll(ctx, std::string(message));
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // The password of each "scheme://user:password@host".
  for (size_t from = 0; (from = out.find("://", from)) != std::string::npos;) {
    from += 3;
    const size_t authorityEnd = out.find_first_of("/?# \"", from);
    const size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at == std::string::npos || at < from)
      continue;
    const size_t colon = out.find(':', from);
    if (colon == std::string::npos || colon > at)
      continue;
    out.replace(colon + 1, at - colon - 1, kPasswordMask);
  }
  for (const std::string& secret : secrets) {
    if (secret.empty())
      continue;
    for (size_t at = 0; (at = out.find(secret, at)) != std::string::npos; at += kMask.size())
      out.replace(at, secret.size(), kMask);
  }
  return out;
}

void ReportingConsole::fatalStop(std::string_view message) {
  if (ctx_ != nullptr)
    writeReportFilesAtFatalStop(*ctx_, message);
  inner_.fatalStop(message);
  std::_Exit(1);  // not reached: the inner console ends the process
}

}  // namespace mdp::driver
