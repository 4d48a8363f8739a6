/*
 * Renders a finished run as Markdown: a heading, the run's settings, the verdict's reasons and a
 * stage table, then feed tables and a tick rate if the collection stage ended ok. The section
 * helpers append to a string that summaryReport owns; that string is capped before it joins the
 * caller's text, so what the caller had already is neither counted nor cut. Names and messages
 * from the run pass through md, while stage titles and formatted numbers go in as they are.
 */
#include "report/summary_report.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"
#include "report/console_report.h"

namespace mdp::report {
namespace {

constexpr size_t kWorstShown = 5;

// `text` as Markdown text: console-safe first (no line breaks or reordering marks), then
// escaped.
std::string md(std::string_view text) {
  std::string out;
  text::appendMarkdownText(out, text::consoleSafe(text));
  return out;
}

// The console's verdict line ("✓ TEST PASSED", "✗ TEST FAILED"), or ERROR after a fatal stop.
std::string heading(const Verdict& v) {
  if (v.outcome == Verdict::Outcome::kError)
    return "\u2717 ERROR";
  return verdictLines(v).front();
}

void stagesTable(const RunRecord& r, std::string& out) {
  out += "| Stage | Outcome | Time |\n|---|---|---:|\n";
  for (size_t i = 0; i < r.stages.size(); ++i) {
    const StageRecord& st = r.stages[i];
    out += "| " + std::to_string(i + 1) + ". " + std::string(st.title) + " | ";
    switch (st.state) {
      case StageState::kNotRun:
        out += "not run | |\n";
        // Skips the time cell below, since the row is already complete with its third cell empty.
        continue;
      case StageState::kOk:
        out += "\u2713 ok";
        break;
      case StageState::kFailed:
        out += "\u2717 " + md(st.error);
        if (!st.cause.empty())
          out += " (" + md(st.cause) + ")";
        break;
    }
    out += " | " + formatEvidenceDuration(st.elapsedNs) + " |\n";
  }
}

// The symbols of a non-empty name, worst first by `worse`, at most kWorstShown.
template <class Worse>
std::vector<const SymbolSummary*> worst(const FeedSummary& feed, Worse worse) {
  std::vector<const SymbolSummary*> all;
  for (const SymbolSummary& s : feed.symbols) {
    if (!s.symbol.empty())
      all.push_back(&s);
  }
  const size_t n = std::min(all.size(), kWorstShown);
  // Only the first n places need to be in order; n is capped by the number of symbols, so the
  // middle iterator stays within the vector for a feed of two symbols or none.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    [&worse](const SymbolSummary* a, const SymbolSummary* b) {
                      // Equal figures fall back to the name, so the order does not depend on that
                      // of feed.symbols: two symbols silent for 900 ms each are listed by name.
                      return worse(*a, *b) || (!worse(*b, *a) && a->symbol < b->symbol);
                    });
  all.resize(n);
  return all;
}

void worstSymbols(const FeedSummary& feed, std::string& out) {
  const auto bySilence = worst(feed, [](const SymbolSummary& a, const SymbolSummary& b) {
    return a.longestSilenceNs > b.longestSilenceNs;
  });
  if (bySilence.empty())
    return;
  out +=
      "\n**Longest silences**\n\n| Symbol | Longest silence | From | Ticks "
      "|\n|---|---:|---:|---:|\n";
  for (const SymbolSummary* s : bySilence) {
    out += "| " + md(s->symbol) + " | " + formatEvidenceDuration(s->longestSilenceNs) + " | " +
           formatEvidenceDuration(s->longestSilenceFromNs) + " | " + std::to_string(s->received) +
           " |\n";
  }
  // Symbols without a measured latency have no percentiles to rank, so they are filtered out
  // before worst picks its five; filtering afterwards could leave fewer rows than there are
  // symbols to show.
  std::vector<SymbolSummary> timed;
  for (const SymbolSummary& s : feed.symbols) {
    if (s.latencyCount > 0)
      timed.push_back(s);
  }
  if (timed.empty())
    return;
  // Has to outlive the loop below: worst returns pointers into its symbols.
  FeedSummary withLatency;
  withLatency.symbols = std::move(timed);
  out += "\n**Highest latencies**\n\n| Symbol | p50 | p99 | max |\n|---|---:|---:|---:|\n";
  for (const SymbolSummary* s :
       worst(withLatency,
             [](const SymbolSummary&a, const SymbolSummary&b) { return a.p99Ms > b.p99Ms; })) {
    out += "| " + md(s->symbol) + " | " + formatMs(s->p50Ms) + " ms | " + formatMs(s->p99Ms) +
           " ms | " + formatMs(s->maxMs) + " ms |\n";
  }
}

// Ticks per second of each slot of the collection (the last one over the part of it the
// collection covered), then the lowest, the median and the highest.
void tickRate(const stream::TestStats& stats, std::string& out) {
  const auto& points = stats.Timing.Rate.points();
  const int64_t slotNs = stats.Timing.Rate.slotNs();
  const int64_t collectedNs = stats.EndTime.monoNs - stats.StartTime.monoNs;
  std::vector<double> rates;
  for (size_t i = 0; i < points.size(); ++i) {
    const int64_t from = static_cast<int64_t>(i) * slotNs;
    // With slots of 1 s and 4.5 s collected, the fifth slot starts at 4 s and gets a width of 0.5
    // s, so 6 ticks in it count as 12 per second. A slot that starts at or after the end gets a
    // width of zero or less and is skipped below, before the division.
    const int64_t width = std::min(slotNs, collectedNs - from);
    if (width * 10 < slotNs)  // a sliver at the end says nothing of the rate
      continue;
    rates.push_back(static_cast<double>(points[i][0] + points[i][1]) / nsToSeconds(width));
  }
  if (rates.empty())
    return;
  std::sort(rates.begin(), rates.end());
  const size_t mid = rates.size() / 2;
  // An even count takes the mean of the two middle rates: 4, 10, 20 and 30 give 15.
  const double median = rates.size() % 2 == 1 ? rates[mid] : (rates[mid - 1] + rates[mid]) / 2;
  out += "\n**Tick rate** (ticks per second, " + std::to_string(rates.size()) + " slots of " +
         text::formatDuration(Duration(slotNs)) + "): lowest " +
         text::formatFixed(rates.front(), 1) + ", median " + text::formatFixed(median, 1) +
         ", highest " + text::formatFixed(rates.back(), 1) + "\n";
}

}  // namespace

void summaryReport(const FinishedRun& run, std::string& out) {
  const RunRecord& r = run.record;
  std::string s = "### mdp-e2e: " + heading(r.verdict) + "\n\n";
  s += "Backend " + md(run.options.backend) + ", Redis " + md(run.options.redis) + ", feed " +
       md(run.options.ws) + "; period " + text::formatDuration(run.options.duration) +
       ", started " + text::formatUtcTimestamp(r.startedWallNs) + ", exit status " +
       std::to_string(r.exitStatus) + "\n";
  if (!r.verdict.reasons.empty()) {
    s += "\n";
    for (const Reason& reason : r.verdict.reasons) s += "- " + md(reason.text) + "\n";
  }
  s += "\n";
  stagesTable(r, s);
  // Without a completed collection the feed figures would be partial or zero, so the whole block
  // is left out.
  if (r.stages[kCollectionStage].state == StageState::kOk) {
    s += "\nReceived " + std::to_string(run.stats.TicksReceived) + " ticks (" +
         std::to_string(run.stats.TicksValid) + " valid, " +
         std::to_string(run.stats.TicksInvalid) + " invalid) of " +
         std::to_string(run.stats.Symbols.size()) + " symbols\n";
    worstSymbols(run.feed, s);
    tickRate(run.stats, s);
  }
  s += "\n";
  if (s.size() > kSummaryCapBytes) {
    constexpr std::string_view kCut = "\n*Summary cut at 64 KiB.*\n\n";
    // At a line's end, so no table row, escape or UTF-8 sequence is split.
    const size_t end = s.rfind('\n', kSummaryCapBytes - kCut.size());
    // The notice takes 27 bytes, so the search starts at 65,509 and the text with the notice stays
    // within 65,536. The newline found is dropped too, as the notice begins with one.
    s.resize(end == std::string::npos ? 0 : end);
    s += kCut;
  }
  out += s;
}

}  // namespace mdp::report
