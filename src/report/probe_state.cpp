/*
 * Adds finished runs up into lifetime counters and a latency histogram, and keeps a short list of
 * recent runs. ProbeTotals::add folds a run's verdict, ticks, reasons, failed stages and latencies
 * into plain arrays, and render writes them through the metric helpers without changing them, so
 * it can be called at any time between runs. RunHistory works apart from the totals: add copies
 * what a table row needs, and page builds the HTML anew on each call.
 */
#include "report/probe_state.h"

#include "platform/base/units.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"
#include "report/metrics_report.h"

namespace mdp::report {
namespace {

// The enum's value indexes both runs_ and kVerdicts, so it must stay within 0 to 2. A further
// outcome needs a larger runs_ and a label at the same position.
size_t outcomeIndex(Verdict::Outcome outcome) {
  return static_cast<size_t>(outcome);
}

constexpr std::string_view kVerdicts[] = {"PASS", "FAIL", "ERROR"};  // by Verdict::Outcome

}  // namespace

void ProbeTotals::add(const FinishedRun& run) {
  const RunRecord& r = run.record;
  const stream::TestStats& s = run.stats;
  ++runs_[outcomeIndex(r.verdict.outcome)];
  ticksValid_ += s.TicksValid;
  ticksInvalid_ += s.TicksInvalid;
  // The position in kReasonCodes is also the position in failures_. A reason whose code is not in
  // that list is not counted.
  for (const Reason& reason : r.verdict.reasons) {
    for (size_t i = 0; i < kReasonCodes.size(); ++i) {
      if (kReasonCodes[i] == reason.code)
        ++failures_[i];
    }
  }
  for (size_t i = 0; i < r.stages.size(); ++i) {
    if (r.stages[i].state == StageState::kFailed)
      ++fatalStops_[i];
  }
  clockAhead_ += s.Timing.NegativeCount;
  // Each bucket of the run's log-linear histogram lands whole in the first bound at or above
  // its middle: a bucket spans at most 1/64 of its value, so a tick is misplaced only when
  // it lies that close to a bound.
  using Latency = stream::LatencyHistogram;
  const Latency& h = s.Timing.Latency;
  for (size_t i = 0; i < Latency::kBuckets; ++i) {
    const uint64_t n = h.countAt(i);
    if (n == 0)
      continue;
    // The middle of the bucket's whole values, with the upper bound exclusive: bounds 100 and 104
    // give 100 + 3 / 2 = 101. The last bucket is represented by the largest latency seen instead.
    const uint64_t value =
        i == Latency::kBuckets - 1
            ? h.max()
            : Latency::lowerBound(i) + (Latency::upperBound(i) - 1 - Latency::lowerBound(i)) / 2;
    // A value equal to a bound stays in that bound's bucket, since "le" means less than or equal:
    // 500'000 gives b = 0 and 500'001 gives b = 1. Past the last bound b ends at 16, the extra
    // slot for +Inf.
    size_t b = 0;
    while (b < kLatencyBucketsNs.size() && value > kLatencyBucketsNs[b]) ++b;
    latency_[b] += n;
  }
  // Taken from the run's own sum and not from the bucket middles, so the placing above adds no
  // error to it.
  latencySumNs_ += s.Timing.LatencySumNs;
  if (r.verdict.passed())
    lastSuccessWallNs_ = run.nowWallNs;
}

// Each family's HELP and TYPE lines must come before its samples. Zero counts are written too, so
// a series does not first appear with its first event.
void ProbeTotals::render(std::string& out) const {
  metricFamily(out, "mdp_e2e_runs_total", "counter", "Runs since the probe started, by verdict.");
  for (size_t i = 0; i < runs_.size(); ++i)
    metricSample(out, "mdp_e2e_runs_total", "verdict", kVerdicts[i], std::to_string(runs_[i]));
  metricFamily(out, "mdp_e2e_ticks_received_total", "counter",
               "Ticks received over all runs, by judgement.");
  metricSample(out, "mdp_e2e_ticks_received_total", "result", "valid", std::to_string(ticksValid_));
  metricSample(out, "mdp_e2e_ticks_received_total", "result", "invalid",
               std::to_string(ticksInvalid_));
  metricFamily(out, "mdp_e2e_check_failures_total", "counter",
               "Runs that failed with this reason code (fatal_stop: stopped early).");
  for (size_t i = 0; i < kReasonCodes.size(); ++i)
    metricSample(out, "mdp_e2e_check_failures_total", "reason", kReasonCodes[i],
                 std::to_string(failures_[i]));
  metricFamily(out, "mdp_e2e_fatal_stops_total", "counter",
               "Runs stopped early, by the stage that stopped them.");
  // A default record serves only as the source of the stage names, in the same order as
  // fatalStops_.
  const RunRecord names;
  for (size_t i = 0; i < fatalStops_.size(); ++i)
    metricSample(out, "mdp_e2e_fatal_stops_total", "stage", names.stages[i].name,
                 std::to_string(fatalStops_[i]));
  metricFamily(out, "mdp_e2e_clock_ahead_ticks_total", "counter",
               "Ticks stamped after they were read (left out of the latency histogram).");
  metricSample(out, "mdp_e2e_clock_ahead_ticks_total", "", "", std::to_string(clockAhead_));

  constexpr std::string_view kHist = "mdp_e2e_tick_latency_seconds";
  metricFamily(out, kHist, "histogram",
               "Read time minus the tick's time stamp, over all runs, for ticks not stamped "
               "after their reading.");
  uint64_t cumulated = 0;
  // Runs one step past the bounds to reach the +Inf slot. Slots of 1, 1, 1, zeros and a final 1
  // are shown as 1, 2, 3, 3 and so on, then 4.
  for (size_t b = 0; b <= kLatencyBucketsNs.size(); ++b) {
    cumulated += latency_[b];
    const std::string le =
        b < kLatencyBucketsNs.size() ? metricNumber(nsToSeconds(kLatencyBucketsNs[b])) : "+Inf";
    metricSample(out, std::string(kHist) + "_bucket", "le", le, std::to_string(cumulated));
  }
  metricSample(out, std::string(kHist) + "_sum", "", "", metricNumber(nsToSeconds(latencySumNs_)));
  // After the loop `cumulated` holds all slots, so the count equals the +Inf bucket, as the format
  // requires.
  metricSample(out, std::string(kHist) + "_count", "", "", std::to_string(cumulated));

  metricFamily(out, "mdp_e2e_last_success_timestamp_seconds", "gauge",
               "When the last run that passed ended; 0 before one has.");
  // 0 doubles as "no run has passed yet" and is written without decimals.
  metricSample(
      out, "mdp_e2e_last_success_timestamp_seconds", "", "",
      lastSuccessWallNs_ == 0 ? "0" : text::formatFixed(nsToSeconds(lastSuccessWallNs_), 3));
}

void RunHistory::add(const FinishedRun& run) {
  Entry entry;
  entry.startedWallNs = run.record.startedWallNs;
  // Entry holds the verdict as a view, so the characters behind it must outlive the entry.
  entry.verdict = verdictText(run.record.verdict);
  for (const Reason& reason : run.record.verdict.reasons) {
    if (!entry.reasons.empty())
      entry.reasons += "; ";
    entry.reasons += reason.text;
  }
  entries_.push_front(std::move(entry));
  // One entry is added per call, so removing one from the old end is enough to hold the limit.
  if (entries_.size() > kKept)
    entries_.pop_back();
}

std::string RunHistory::page() const {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>mdp-e2e</title></head>\n"
      "<body><h1>mdp-e2e</h1>\n<p><a href=\"/metrics\">metrics</a> "
      "<a href=\"/report\">last report</a> <a href=\"/report.json\">last report (JSON)</a></p>\n"
      "<table>\n<tr><th>start</th><th>verdict</th><th>reasons</th></tr>\n";
  for (const Entry& e : entries_) {
    out += "<tr><td>";
    out += text::formatUtcTimestamp(e.startedWallNs);
    out += "</td><td>";
    out += e.verdict;
    out += "</td><td>";
    // The reasons are free text, and a less-than sign or ampersand in them would otherwise be read
    // as HTML.
    text::appendXmlEscaped(out, e.reasons);
    out += "</td></tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

}  // namespace mdp::report
