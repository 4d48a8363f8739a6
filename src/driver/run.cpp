#include "driver/run.h"

#include "driver/banner.h"
#include "driver/shown.h"
#include "driver/stages.h"
#include "driver/wait_ready.h"
#include "platform/base/interrupt.h"
#include "platform/text/console_safe.h"
#include "report/console_report.h"
#include "report/report_files.h"

namespace mdp::driver {
namespace {

// The error of a run that a stop request (SIGINT, SIGTERM, SIGHUP) ended.
Error interrupted() {
  return Error("interrupted by " + interrupt::sigName(interrupt::requestedSignal()),
               ErrorKind::kInterrupted);
}

// The exit status of a run that a stop request ended: 128 + the signal's number.
int interruptedStatus() {
  return 128 + interrupt::requestedSignal();
}

// Runs stage `index` (0 for stage 1), noting its start, wall time and outcome.
template <class Stage>
Status timed(RunContext& ctx, size_t index, Stage stage) {
  report::StageRecord& rec = ctx.record.stages[index];
  rec.startMonoNs = ctx.clock.monoNowNs();
  Status s = stage();
  // A stop request fails the stage it came in, whatever the stage returned: its waits were
  // cut short, so the request is the cause.
  if (interrupt::requested())
    s = interrupted();
  rec.elapsedNs = ctx.clock.monoNowNs() - rec.startMonoNs;
  rec.state = s ? report::StageState::kOk : report::StageState::kFailed;
  if (!s) {
    rec.error = shownText(ctx, s.error().text());
    if (!ctx.fatalCause.empty())
      rec.cause = ctx.redactor.text(text::consoleSafe(ctx.fatalCause));
  }
  return s;
}

// The verdict, decided once from the finished run, and the exit status it gives.
void decide(RunContext& ctx, const report::FeedSummary& feed,
            std::optional<std::string> fatalText) {
  report::RunRecord& r = ctx.record;
  const Options& o = ctx.options;
  report::FeedLimits limits;
  limits.maxLatency = o.maxLatency;
  limits.maxGap = o.maxGap;
  limits.maxInvalidRatio = o.maxInvalidRatio;
  limits.minRate = o.minRate;
  limits.expectSymbols = o.expectedSymbols();
  limits.maxDropRatio = o.maxDropRatio;
  limits.requireFeed = o.requireFeed;
  limits.maxStorageLag = o.maxStorageLag;
  limits.period = o.duration;
  r.verdict = report::decideVerdict(
      {ctx.stats, feed, std::move(limits), std::move(fatalText), &r.newestStored},
      {r.firstProbe, r.secondProbe});
  // The symbols a reason names came from the peer: the reports show them masked.
  for (report::Reason& reason : r.verdict.reasons) {
    reason.text = shownText(ctx, reason.text);
    for (std::string& symbol : reason.symbols) symbol = shownText(ctx, symbol);
  }
  if (r.verdict.outcome == report::Verdict::Outcome::kError)
    r.exitStatus = 1;
  else
    r.exitStatus = !r.verdict.passed() && ctx.options.strict ? 3 : 0;
}

// The feed summary, computed once, and only when something reads it; the cause of a lost
// feed came from the peer, so its secrets are masked.
report::FeedSummary summary(const RunContext& ctx) {
  if (!ctx.options.readsFeedTiming())
    return {};
  report::FeedSummary feed = report::summarizeFeed(ctx.stats);
  if (feed.lost)
    feed.lost->cause = ctx.redactor.text(feed.lost->cause);
  return feed;
}

// Writes the requested report files; false when one could not be written.
bool writeReports(RunContext& ctx, const report::FeedSummary& feed,
                  const report::ShownOptions& shown) {
  if (!ctx.options.reports.any())
    return true;
  return report::writeReportFiles({ctx.record, ctx.stats, feed, shown, ctx.clock.wallNowNs()},
                                  ctx.console);
}

// A stage that cannot go on: the verdict is ERROR, the reports are written, then the fatal
// line is printed.
RunOutcome stop(RunContext& ctx, const Error& error) {
  ctx.record.endedMonoNs = ctx.clock.monoNowNs();
  ctx.feed = summary(ctx);
  const report::FeedSummary& feed = ctx.feed;
  decide(ctx, feed, shownText(ctx, error.text()));
  if (error.kind() == ErrorKind::kInterrupted)
    ctx.record.exitStatus = interruptedStatus();
  writeReports(ctx, feed, shownOptions(ctx));
  const std::string line = shownText(ctx, error.text());
  ctx.console.fatal(line);
  // -verbose adds what lay under the fatal text, on the next line.
  for (const report::StageRecord& st : ctx.record.stages) {
    if (ctx.options.verbose && st.state == report::StageState::kFailed && !st.cause.empty())
      ctx.console.err("   cause: " + st.cause);
  }
  return {ctx.record.exitStatus, true, line};
}

}  // namespace

RunOutcome runTest(RunContext& ctx) {
  report::RunRecord& r = ctx.record;
  r.startedWallNs = ctx.clock.wallNowNs();
  r.startedMonoNs = ctx.clock.monoNowNs();
  noteSecrets(ctx);
  if (ctx.banner)
    printBanner(ctx.console, ctx.options);
  waitForBackend(ctx);
  using StageFn = Status (*)(RunContext&);
  constexpr StageFn kStages[] = {stageBackendHealth, stageRedis, stageAuthentication,
                                 stageConnectStream, stageCollect};
  for (size_t i = 0; i < std::size(kStages); ++i) {
    if (Status s = timed(ctx, i, [&] { return kStages[i](ctx); }); !s)
      return stop(ctx, s.error());
  }
  ctx.stats.EndTime = ctx.clock.now();
  // Stage 6 fails only when a stop request cuts its queries short.
  if (Status s = timed(ctx, 5, [&] { return stageStorage(ctx); }); !s)
    return stop(ctx, s.error());

  report::printResults(ctx.console, ctx.stats);
  const int64_t probeStart = ctx.clock.monoNowNs();
  r.secondProbe = probeStatsAgain(ctx);
  r.secondProbeNs = ctx.clock.monoNowNs() - probeStart;
  if (interrupt::requested())
    return stop(ctx, interrupted());

  ctx.feed = summary(ctx);
  const report::FeedSummary& feed = ctx.feed;
  decide(ctx, feed, std::nullopt);
  const report::ShownOptions shown = shownOptions(ctx);
  report::printClosing(ctx.console, {r, ctx.stats, feed, shown});
  closeStream(ctx);
  r.endedMonoNs = ctx.clock.monoNowNs();
  // A stop request after the verdict lets the reports be written with it; the exit status
  // says the run was stopped, in the reports too when it came before they were begun.
  if (interrupt::requested())
    r.exitStatus = interruptedStatus();
  if (!writeReports(ctx, feed, shown))
    r.exitStatus = 1;
  if (interrupt::requested())
    return {interruptedStatus(), false, ""};
  return {r.exitStatus, false, ""};
}

}  // namespace mdp::driver
