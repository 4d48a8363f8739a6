#include "report/metrics_report.h"

#include <cmath>

#include "platform/base/units.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"

namespace mdp::report {
namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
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

void sample(std::string& out, std::string_view name, std::string_view labelName,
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

std::string metricNumber(double v) {
  if (std::isnan(v))
    return "NaN";
  if (std::isinf(v))
    return v > 0 ? "+Inf" : "-Inf";
  return text::formatShortest(v);
}

template <class Int>
std::string secondsValue(Int ns) {
  return metricNumber(nsToSeconds(ns));
}

}  // namespace

void metricsReport(const FinishedRun& run, std::string& out, const TextSink& spill) {
  const RunRecord& r = run.record;
  const stream::TestStats& s = run.stats;
  const FeedSummary& f = run.feed;
  family(out, "mdp_e2e_probe_success", "gauge",
         "1 when the last run passed, 0 when it failed or stopped early.");
  sample(out, "mdp_e2e_probe_success", "", "", r.verdict.passed() ? "1" : "0");
  family(out, "mdp_e2e_run_duration_seconds", "gauge", "Wall time of the last run.");
  sample(out, "mdp_e2e_run_duration_seconds", "", "",
         secondsValue(r.endedMonoNs - r.startedMonoNs));
  family(out, "mdp_e2e_stage_duration_seconds", "gauge", "Wall time of each stage that ran.");
  for (const StageRecord& st : r.stages) {
    if (st.state != StageState::kNotRun)
      sample(out, "mdp_e2e_stage_duration_seconds", "stage", st.name, secondsValue(st.elapsedNs));
  }
  family(out, "mdp_e2e_ticks_total", "counter", "Ticks received in the last run, by judgement.");
  sample(out, "mdp_e2e_ticks_total", "result", "valid", std::to_string(s.TicksValid));
  sample(out, "mdp_e2e_ticks_total", "result", "invalid", std::to_string(s.TicksInvalid));
  family(out, "mdp_e2e_untracked_ticks_total", "counter",
         "Ticks of the last run whose symbol was not tracked: beyond -max-symbols, or too long.");
  sample(out, "mdp_e2e_untracked_ticks_total", "", "", std::to_string(s.UntrackedTicks));
  family(out, "mdp_e2e_invalid_ticks_total", "counter",
         "Invalid ticks of the last run, under the first rule each broke.");
  for (size_t i = 0; i < f.invalidByRule.size(); ++i) {
    sample(out, "mdp_e2e_invalid_ticks_total", "rule",
           stream::tickFaultName(static_cast<stream::TickFault>(i + 1)),
           std::to_string(f.invalidByRule[i]));
  }
  family(out, "mdp_e2e_tick_latency_seconds", "summary",
         "Read time minus the tick's time stamp, for ticks not stamped after their reading.");
  if (f.latencyCount > 0) {
    for (const auto& [q, ns] : {std::pair{"0.5", f.p50Ns}, std::pair{"0.9", f.p90Ns},
                                std::pair{"0.99", f.p99Ns}, std::pair{"0.999", f.p999Ns}}) {
      sample(out, "mdp_e2e_tick_latency_seconds", "quantile", q, secondsValue(ns));
    }
  }
  sample(out, "mdp_e2e_tick_latency_seconds_sum", "", "", secondsValue(s.Timing.LatencySumNs));
  sample(out, "mdp_e2e_tick_latency_seconds_count", "", "", std::to_string(f.latencyCount));
  family(out, "mdp_e2e_symbol_ticks_total", "counter", "Ticks received per symbol.");
  for (const SymbolSummary& sym : f.symbols) {
    spillIfLarge(out, spill);
    sample(out, "mdp_e2e_symbol_ticks_total", "symbol", sym.symbol, std::to_string(sym.received));
  }
  family(out, "mdp_e2e_symbol_stored_ticks", "gauge",
         "Length of each symbol's stored tick list after the collection.");
  for (const SymbolSummary& sym : f.symbols) {
    spillIfLarge(out, spill);
    if (auto it = r.stored.find(sym.symbol); it != r.stored.end())
      sample(out, "mdp_e2e_symbol_stored_ticks", "symbol", sym.symbol, std::to_string(it->second));
  }
  family(out, "mdp_e2e_symbol_max_silence_seconds", "gauge",
         "Longest silence of each symbol, the collection's start and end included.");
  for (const SymbolSummary& sym : f.symbols) {
    spillIfLarge(out, spill);
    sample(out, "mdp_e2e_symbol_max_silence_seconds", "symbol", sym.symbol,
           secondsValue(sym.longestSilenceNs));
  }
  family(out, "mdp_e2e_last_run_timestamp_seconds", "gauge", "When the last run ended.");
  sample(out, "mdp_e2e_last_run_timestamp_seconds", "", "",
         text::formatFixed(nsToSeconds(run.nowWallNs), 3));
}

}  // namespace mdp::report
