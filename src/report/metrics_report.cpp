/*
 * Writes a run in the Prometheus text format: for each family its HELP and TYPE lines, then its
 * samples. The samples of a family must stay together under its header, so the symbols are walked
 * once per family and not family by family for one symbol. metricsReport is the capped report with
 * no cap. The per-symbol loops may hand text to the sink as it grows, and what remains in out at
 * the end is the caller's to write.
 */
#include "report/metrics_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/base/units.h"
#include "platform/base/version.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"

namespace mdp::report {

// Help is written as it stands, so it must not hold a line break or a backslash. Call this before
// the family's first sample.
void metricFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// An empty labelName means a sample without labels, and labelValue is then ignored. Just the label
// value is escaped; the names and the value must already be in their final form.
void metricSample(std::string& out, std::string_view name, std::string_view labelName,
                  std::string_view labelValue, std::string_view value) {
  out += name;
  if (!labelName.empty()) {
    out += '{';
    out += labelName;
    out += "=\"";
    text::appendPrometheusLabelValue(out, labelValue);
    out += "\"}";
  }
  out += ' ';
  out += value;
  out += '\n';
}

// Prometheus has its own spellings for the values that are not finite, so these are handled before
// the ordinary formatting.
std::string metricNumber(double v) {
  if (std::isnan(v))
    return "NaN";
  if (std::isinf(v))
    return v > 0 ? "+Inf" : "-Inf";
  return text::formatShortest(v);
}

// The information is in the label; the value is a constant 1.
void metricBuildInfo(std::string& out) {
  metricFamily(out, "mdp_e2e_build_info", "gauge", "Always 1; the tool's version as a label.");
  metricSample(out, "mdp_e2e_build_info", "version", fullVersion(), "1");
}

namespace {

constexpr auto family = metricFamily;
constexpr auto sample = metricSample;

// A template, so that totals and single durations of different integer types can be passed. For
// example 1,500,000,000 ns gives "1.5".
template <class Int>
std::string secondsValue(Int ns) {
  return metricNumber(nsToSeconds(ns));
}

// A label value may not be empty (Prometheus drops an empty label), so the empty symbol
// has a name of its own.
std::string_view symbolLabel(std::string_view symbol) {
  return symbol.empty() ? "(empty)" : symbol;
}

// Looks through the reasons, not the checks. A criterion that was not judged after a fatal stop
// has no reason of its own and reads 0, just like one that passed.
bool fired(const Verdict& verdict, std::string_view code) {
  for (const Reason& reason : verdict.reasons) {
    if (reason.code == code)
      return true;
  }
  return false;
}

// The stage that stopped the run, counted from 1; 0 when none did.
size_t fatalStage(const RunRecord& r) {
  // The first failed stage wins; a failure at index 1 returns 2, which leaves 0 free to mean none.
  for (size_t i = 0; i < r.stages.size(); ++i) {
    if (r.stages[i].state == StageState::kFailed)
      return i + 1;
  }
  return 0;
}

}  // namespace

void metricsReport(const FinishedRun& run, std::string& out, const TextSink& spill) {
  // SIZE_MAX stands for no cap, and also leaves out the two families that describe the cap.
  metricsReportCapped(run, SIZE_MAX, out, spill);
}

// Expects a run whose verdict is decided and whose feed is summarized; both are only read here.
void metricsReportCapped(const FinishedRun& run, size_t maxSymbolSeries, std::string& out,
                         const TextSink& spill) {
  const RunRecord& r = run.record;
  const stream::TestStats& s = run.stats;
  const FeedSummary& f = run.feed;
  // Every value is one run's: gauges, none named _total, so a textfile collector shows
  // each run as it was and no one reads a drop between runs as a counter's reset.
  family(out, "mdp_e2e_probe_success", "gauge",
         "1 when the last run passed, 0 when it failed or stopped early.");
  sample(out, "mdp_e2e_probe_success", "", "", r.verdict.passed() ? "1" : "0");
  family(out, "mdp_e2e_verdict", "gauge", "1 on the last run's verdict, 0 on the others.");
  const std::string_view verdict = verdictText(r.verdict);
  // All three verdicts get a sample, so a series does not vanish when the verdict changes. The
  // literals must match what verdictText returns, or no sample would be 1.
  for (const std::string_view v : {"PASS", "FAIL", "ERROR"})
    sample(out, "mdp_e2e_verdict", "verdict", v, v == verdict ? "1" : "0");
  family(out, "mdp_e2e_check_failed", "gauge",
         "1 when the last run failed the check with this reason code, else 0.");
  for (const std::string_view code : kCriterionCodes)
    sample(out, "mdp_e2e_check_failed", "reason", code, fired(r.verdict, code) ? "1" : "0");
  family(out, "mdp_e2e_fatal_stage", "gauge",
         "The stage (1 to 6) that stopped the last run early, 0 when none did.");
  sample(out, "mdp_e2e_fatal_stage", "", "", std::to_string(fatalStage(r)));
  family(out, "mdp_e2e_run_duration_seconds", "gauge", "Wall time of the last run.");
  sample(out, "mdp_e2e_run_duration_seconds", "", "",
         secondsValue(r.endedMonoNs - r.startedMonoNs));
  family(out, "mdp_e2e_stage_duration_seconds", "gauge", "Wall time of each stage that ran.");
  for (const StageRecord& st : r.stages) {
    // A stage that did not run has no sample, which keeps it apart from one that took almost no
    // time.
    if (st.state != StageState::kNotRun)
      sample(out, "mdp_e2e_stage_duration_seconds", "stage", st.name, secondsValue(st.elapsedNs));
  }
  family(out, "mdp_e2e_run_ticks", "gauge", "Ticks received in the last run, by judgement.");
  sample(out, "mdp_e2e_run_ticks", "result", "valid", std::to_string(s.TicksValid));
  sample(out, "mdp_e2e_run_ticks", "result", "invalid", std::to_string(s.TicksInvalid));
  family(out, "mdp_e2e_run_untracked_ticks", "gauge",
         "Ticks of the last run whose symbol was not tracked: beyond -max-symbols, or too long.");
  sample(out, "mdp_e2e_run_untracked_ticks", "", "", std::to_string(s.UntrackedTicks));
  family(out, "mdp_e2e_run_invalid_ticks", "gauge",
         "Invalid ticks of the last run, under the first rule each broke.");
  // The counts start at the fault with value 1, so index 0 is named by TickFault 1; without the +
  // 1 the counts would appear under the wrong rules.
  for (size_t i = 0; i < f.invalidByRule.size(); ++i) {
    sample(out, "mdp_e2e_run_invalid_ticks", "rule",
           stream::tickFaultName(static_cast<stream::TickFault>(i + 1)),
           std::to_string(f.invalidByRule[i]));
  }
  family(out, "mdp_e2e_run_tick_latency_seconds", "summary",
         "Read time minus the tick's time stamp in the last run, for ticks not stamped after "
         "their reading.");
  // With no samples there are no quantiles to show, but the sum and the count below are still
  // written.
  if (f.latencyCount > 0) {
    for (const auto& [q, ns] : {std::pair{"0.5", f.p50Ns}, std::pair{"0.9", f.p90Ns},
                                std::pair{"0.99", f.p99Ns}, std::pair{"0.999", f.p999Ns}}) {
      sample(out, "mdp_e2e_run_tick_latency_seconds", "quantile", q, secondsValue(ns));
    }
  }
  // The _sum and _count samples belong to the summary family above, so they get no header of their
  // own.
  sample(out, "mdp_e2e_run_tick_latency_seconds_sum", "", "", secondsValue(s.Timing.LatencySumNs));
  sample(out, "mdp_e2e_run_tick_latency_seconds_count", "", "", std::to_string(f.latencyCount));
  // The symbols shown: all of them in byte order, or under a cap the longest silent first.
  std::vector<const SymbolSummary*> shownSymbols;
  shownSymbols.reserve(std::min(f.symbols.size(), maxSymbolSeries));
  // Collects pointers to all the symbols first, since choosing the longest silent needs the full
  // list. They point into the run's summary, which is not changed here.
  for (const SymbolSummary& sym : f.symbols) shownSymbols.push_back(&sym);
  if (shownSymbols.size() > maxSymbolSeries) {
    // Being stable, the sort leaves equal silences in their earlier order, so the choice is
    // repeatable: with a cap of 2 and silences A 1 s, B 5 s, C 5 s, the report shows B and then C.
    std::stable_sort(shownSymbols.begin(), shownSymbols.end(),
                     [](const SymbolSummary* a, const SymbolSummary* b) {
                       return a->longestSilenceNs > b->longestSilenceNs;
                     });
    shownSymbols.resize(maxSymbolSeries);
  }
  // Written only under a cap. With 10 symbols and a cap of 4 the omitted count is 6; with no more
  // symbols than the cap it is 0.
  if (maxSymbolSeries != SIZE_MAX) {
    family(out, "mdp_e2e_symbol_series_limit", "gauge",
           "The most symbols shown in each per-symbol family (-max-symbol-series).");
    sample(out, "mdp_e2e_symbol_series_limit", "", "", std::to_string(maxSymbolSeries));
    family(out, "mdp_e2e_symbol_series_omitted", "gauge",
           "Symbols of the last run left out of the per-symbol families by that limit.");
    sample(out, "mdp_e2e_symbol_series_omitted", "", "",
           std::to_string(f.symbols.size() - shownSymbols.size()));
  }
  family(out, "mdp_e2e_symbol_ticks", "gauge",
         "Ticks received per symbol in the last run; the empty symbol as \"(empty)\".");
  for (const SymbolSummary* shown : shownSymbols) {
    const SymbolSummary& sym = *shown;
    // Done before a sample and not inside one, so a piece handed on ends with a complete line.
    spillIfLarge(out, spill);
    sample(out, "mdp_e2e_symbol_ticks", "symbol", symbolLabel(sym.symbol),
           std::to_string(sym.received));
  }
  family(out, "mdp_e2e_symbol_stored_ticks", "gauge",
         "Length of each symbol's stored tick list after the collection.");
  for (const SymbolSummary* shown : shownSymbols) {
    const SymbolSummary& sym = *shown;
    spillIfLarge(out, spill);
    // A symbol with no recorded length is left out, as a 0 would claim that its list was read and
    // found empty.
    if (auto it = r.stored.find(sym.symbol); it != r.stored.end())
      sample(out, "mdp_e2e_symbol_stored_ticks", "symbol", symbolLabel(sym.symbol),
             std::to_string(it->second));
  }
  family(out, "mdp_e2e_symbol_max_silence_seconds", "gauge",
         "Longest silence of each symbol, the collection's start and end included.");
  for (const SymbolSummary* shown : shownSymbols) {
    const SymbolSummary& sym = *shown;
    spillIfLarge(out, spill);
    sample(out, "mdp_e2e_symbol_max_silence_seconds", "symbol", symbolLabel(sym.symbol),
           secondsValue(sym.longestSilenceNs));
  }
  family(out, "mdp_e2e_last_run_timestamp_seconds", "gauge", "When the last run ended.");
  // A fixed three decimals, so the time keeps its milliseconds in plain notation.
  sample(out, "mdp_e2e_last_run_timestamp_seconds", "", "",
         text::formatFixed(nsToSeconds(run.nowWallNs), 3));
  metricBuildInfo(out);
}

}  // namespace mdp::report
