// The three report texts: JSON (docs/report-json.md), JUnit XML in the common Ant JUnit
// form, and the Prometheus text exposition format.

#include <cmath>
#include <string>

#include "driver/options.h"
#include "driver/report.h"
#include "driver/report_files.h"
#include "platform/base/version.h"
#include "platform/json/writer.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"

namespace mdp::driver {
namespace {

constexpr double kNsPerMs = 1e6;
constexpr double kNsPerSecond = 1e9;

// The verdict's reasons without the console's indentation; the fatal text after a stop.
std::vector<std::string> reasonsOf(const ReportInput& in) {
  std::vector<std::string> out;
  if (!in.record.verdict) {
    out.push_back(in.fatalText);
    return out;
  }
  // A search from the end limited to position 0 is a starts-with test. "  Reason: Too many invalid
  // ticks" comes out as "Too many invalid ticks"; a line without the prefix is kept whole.
  constexpr std::string_view kPrefix = "  Reason: ";
  for (const std::string& line : in.record.verdict->reasons) {
    out.push_back(line.rfind(kPrefix, 0) == 0 ? line.substr(kPrefix.size()) : line);
  }
  return out;
}

int64_t runNs(const RunRecord& r) {
  return r.endedMonoNs - r.startedMonoNs;
}

int64_t collectionNs(const stream::TestStats& s) {
  return s.EndTime.since(s.StartTime).count();
}

// JSON has no NaN or infinity, so such a value becomes null and the document still parses.
// metricNumber is the counterpart for Prometheus, which can spell them.
std::string number(double v) {
  return std::isfinite(v) ? text::formatShortest(v) : "null";
}

// ---------------------------------------------------------------------------------------
// JSON

// Hands `out` on once it is large; only between two whole elements, so that a comma is
// due whenever `out` is empty.
constexpr size_t kSpillBytes = 1 << 16;
// The size is a threshold and not a cap: it is tested between elements, so a piece has at least
// 65,536 bytes and can be larger. The caller goes on with the same string, emptied for what
// follows.
void spillIfLarge(std::string& out, const TextSink& spill) {
  if (out.size() >= kSpillBytes) {
    spill(out);
    out.clear();
  }
}

// The last character tells whether a list or object was just opened. A brace inside a string
// cannot mislead it, as a string value ends in its quote. Since an empty `out` counts as "after an
// element", the document's first '{' must be appended without asking.
bool commaDue(const std::string& out) {
  return out.empty() || (out.back() != '{' && out.back() != '[');
}

// Appends `"name":` after a comma unless it opens its object.
void key(std::string& out, std::string_view name) {
  if (commaDue(out))
    out += ',';
  json::appendQuoted(out, name);
  out += ':';
}
void member(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  json::appendQuoted(out, value);
}
// This overload would also accept a bool or a double, writing 1 for true and 2 for 2.5; hence
// memberRaw for true and false and memberNumber for fractions.
void member(std::string& out, std::string_view name, int64_t value) {
  key(out, name);
  out += std::to_string(value);
}
void memberNumber(std::string& out, std::string_view name, double value) {
  key(out, name);
  out += number(value);
}
// Writes `raw` unquoted and unescaped, so it must already be valid JSON, such as null, true or a
// finished array.
void memberRaw(std::string& out, std::string_view name, std::string_view raw) {
  key(out, name);
  out += raw;
}
void element(std::string& out) {
  if (commaDue(out))
    out += ',';
}

// Slot r counts the fault with enum value r + 1, so slot 0 is named by tickFaultName of 1. Every
// rule is written even at zero, and a null `counts` gives all zeros, so readers find the same
// names in each object.
void faultsObject(std::string& out, std::string_view name, const stream::FaultCounts* counts) {
  key(out, name);
  out += '{';
  for (size_t r = 0; r < stream::kTickFaultCount; ++r) {
    member(out, stream::tickFaultName(static_cast<stream::TickFault>(r + 1)),
           counts != nullptr ? (*counts)[r] : 0);
  }
  out += '}';
}

// Zero or less is a limit that was not set and becomes null; 250'000'000 ns becomes 250.
void msOrNull(std::string& out, std::string_view name, const Duration& d) {
  if (d.count() > 0)
    memberNumber(out, name, static_cast<double>(d.count()) / kNsPerMs);
  else
    memberRaw(out, name, "null");
}

// The pipeline's statistics record, or null.
void pipelineStats(std::string& out, std::string_view name,
                   const std::optional<backend::PipelineStats>& stats) {
  key(out, name);
  if (!stats) {
    out += "null";
    return;
  }
  const backend::PipelineStatsData& d = stats->Data;
  out += '{';
  member(out, "ticks_received", d.TicksReceived);
  member(out, "ticks_processed", d.TicksProcessed);
  member(out, "ticks_dropped", d.TicksDropped);
  memberNumber(out, "avg_latency_ms", d.AvgLatencyMs);
  member(out, "clients_connected", d.ClientsConnected);
  member(out, "ohlc_bars_generated", d.OHLCBarsGenerated);
  member(out, "quotes_distributed", d.QuotesDistributed);
  out += '}';
}

// The overall latency histogram's non-empty buckets as [from_ns, to_ns, count], to_ns
// excluded; the last bucket, which holds everything beyond the range, ends after the maximum.
void latencyBuckets(std::string& out, const stream::LatencyHistogram& h) {
  key(out, "histogram");
  out += '[';
  for (size_t i = 0; i < stream::LatencyHistogram::kBuckets; ++i) {
    const uint64_t n = h.countAt(i);
    if (n == 0)
      continue;
    // With a maximum of 7000 ns the last bucket ends at 7001, so the excluded end still covers the
    // largest sample. The other buckets take their fixed bound.
    const uint64_t to = i + 1 == stream::LatencyHistogram::kBuckets
                            ? h.max() + 1
                            : stream::LatencyHistogram::upperBound(i);
    element(out);
    out += '[' + std::to_string(stream::LatencyHistogram::lowerBound(i)) + ',' +
           std::to_string(to) + ',' + std::to_string(n) + ']';
  }
  out += ']';
}

// Ticks per slot of the collection, valid and invalid; null when it did not end.
void tickRate(std::string& out, const stream::TestStats& s, bool collected) {
  key(out, "tick_rate");
  if (!collected) {
    out += "null";
    return;
  }
  const stream::TickRateSeries& rate = s.Timing.Rate;
  out += '{';
  memberNumber(out, "slot_ms", static_cast<double>(rate.slotNs()) / kNsPerMs);
  // Two parallel lists over the same points, index 0 of a point for valid and 1 for invalid, so
  // entry n of both describes the same slot. A point {5, 1} puts 5 in the first list and 1 in the
  // second.
  for (size_t kind : {size_t{0}, size_t{1}}) {
    key(out, kind == 0 ? "valid" : "invalid");
    out += '[';
    for (const auto& p : rate.points()) {
      element(out);
      out += std::to_string(p[kind]);
    }
    out += ']';
  }
  out += '}';
}

// Carries the same data as symbolRow, with latency as a nested object, so a member added here
// needs its place in the row and in kSymbolColumns too.
void symbolObject(std::string& out, const SymbolSummary& sym, const RunRecord& r) {
  element(out);
  out += '{';
  member(out, "symbol", sym.symbol);
  member(out, "received", sym.received);
  member(out, "valid", sym.valid);
  member(out, "invalid", sym.invalid);
  faultsObject(out, "invalid_by_rule", sym.invalidByRule);
  if (auto it = r.stored.find(sym.symbol); it != r.stored.end())
    member(out, "stored", it->second);
  else
    memberRaw(out, "stored", "null");
  memberNumber(out, "first_tick_ms", static_cast<double>(sym.firstTickNs) / kNsPerMs);
  memberNumber(out, "longest_silence_ms", static_cast<double>(sym.longestSilenceNs) / kNsPerMs);
  key(out, "latency");
  if (sym.latencyCount == 0) {
    out += "null";
  } else {
    out += '{';
    member(out, "samples", static_cast<int64_t>(sym.latencyCount));
    memberNumber(out, "p50_ms", sym.p50Ms);
    memberNumber(out, "p99_ms", sym.p99Ms);
    memberNumber(out, "max_ms", sym.maxMs);
    out += '}';
  }
  out += '}';
}

// Plain numbers or null in the rows layout.
void value(std::string& out, std::string_view raw) {
  element(out);
  out += raw;
}

// Values are known by position alone, so they must follow kSymbolColumns exactly: twelve per row,
// the rule counts being one nested array in fault order.
void symbolRow(std::string& out, const SymbolSummary& sym, const RunRecord& r) {
  element(out);
  out += '[';
  json::appendQuoted(out, sym.symbol);
  value(out, std::to_string(sym.received));
  value(out, std::to_string(sym.valid));
  value(out, std::to_string(sym.invalid));
  element(out);
  out += '[';
  for (size_t rule = 0; rule < stream::kTickFaultCount; ++rule)
    value(out, sym.invalidByRule != nullptr ? std::to_string((*sym.invalidByRule)[rule]) : "0");
  out += ']';
  auto it = r.stored.find(sym.symbol);
  value(out, it == r.stored.end() ? "null" : std::to_string(it->second));
  value(out, number(static_cast<double>(sym.firstTickNs) / kNsPerMs));
  value(out, number(static_cast<double>(sym.longestSilenceNs) / kNsPerMs));
  if (sym.latencyCount == 0) {
    // Four nulls keep the row at twelve values when there is no latency sample. The literal brings
    // its own leading comma because it bypasses value().
    out += ",null,null,null,null";
  } else {
    value(out, std::to_string(sym.latencyCount));
    for (double ms : {sym.p50Ms, sym.p99Ms, sym.maxMs}) value(out, number(ms));
  }
  out += ']';
}

// Adjacent literals join into one JSON array, so each piece but the last must end with its comma.
constexpr std::string_view kSymbolColumns =
    R"(["symbol","received","valid","invalid","invalid_by_rule","stored","first_tick_ms",)"
    R"("longest_silence_ms","latency_samples","latency_p50_ms","latency_p99_ms",)"
    R"("latency_max_ms"])";

}  // namespace

std::string_view verdictText(const RunRecord& r) {
  if (!r.verdict)
    return "ERROR";
  return r.verdict->passed ? "PASS" : "FAIL";
}

void jsonReport(const ReportInput& in, std::string& out, const TextSink& spill) {
  jsonDocument(in, SymbolLayout::kObjects, out, spill);
}

// Nesting is kept by hand: each bracket opened here needs its closing one. Only the symbol lists
// call `spill`, so everything before the first symbol is held until then, and the text after the
// last spill is left for the caller to write.
void jsonDocument(const ReportInput& in, SymbolLayout layout, std::string& out,
                  const TextSink& spill) {
  const Options& o = in.options;
  const RunRecord& r = in.record;
  const stream::TestStats& s = in.stats;
  const FeedSummary& f = in.feed;
  out += '{';
  member(out, "schema_version", 1);
  member(out, "tool", kToolName);
  member(out, "version", kToolVersion);
  member(out, "started_at", text::formatUtcTimestamp(r.startedWallNs));

  key(out, "options");
  out += '{';
  // Free-text options go through `clean` because a URL can hold a password. The token itself is
  // reduced to whether one was given.
  member(out, "backend", in.clean(o.backendURL));
  member(out, "redis", in.clean(o.redisAddr));
  member(out, "ws", in.clean(o.wsURL));
  memberRaw(out, "token_given", o.token.empty() ? "false" : "true");
  memberNumber(out, "duration_ms", static_cast<double>(o.duration.count()) / kNsPerMs);
  msOrNull(out, "max_latency_ms", o.maxLatency);
  msOrNull(out, "max_gap_ms", o.maxGap);
  memberRaw(out, "strict", o.strict ? "true" : "false");
  memberRaw(out, "verbose", o.verbose ? "true" : "false");
  member(out, "stats_path", in.clean(o.statsPath));
  member(out, "login_path", in.clean(o.loginPath));
  member(out, "ws_path", in.clean(o.wsPath));
  member(out, "token_query", in.clean(o.tokenQuery));
  if (o.tokenHeader.empty())
    memberRaw(out, "token_header_name", "null");
  else
    member(out, "token_header_name", in.clean(tokenHeaderName(o)));
  member(out, "redis_key_pattern", in.clean(o.redisKeyPattern));
  member(out, "login_token_field", in.clean(o.loginTokenField));
  // Pointers to the four paths give the pairs one type, as a braced range needs, without copying
  // the strings. An empty path means that report was not asked for.
  for (const auto& [name, path] :
       {std::pair{"json", &o.jsonPath}, std::pair{"junit", &o.junitPath},
        std::pair{"metrics", &o.metricsPath}, std::pair{"html", &o.htmlPath}}) {
    if (path->empty())
      memberRaw(out, name, "null");
    else
      member(out, name, *path);
  }
  out += '}';

  key(out, "stages");
  out += '[';
  for (const StageRecord& st : r.stages) {
    element(out);
    out += '{';
    member(out, "name", st.name);
    // A failed stage is the case where both flags are false; it keeps its time and has an error
    // text. A stage that did not run has null for its time, so it cannot be taken for one of 0 ms.
    memberRaw(out, "ok", st.state == StageState::kOk ? "true" : "false");
    memberRaw(out, "skipped", st.state == StageState::kNotRun ? "true" : "false");
    if (st.state == StageState::kNotRun)
      memberRaw(out, "milliseconds", "null");
    else
      memberNumber(out, "milliseconds", static_cast<double>(st.elapsedNs) / kNsPerMs);
    if (st.state == StageState::kFailed)
      member(out, "error", in.clean(st.error));
    else
      memberRaw(out, "error", "null");
    out += '}';
  }
  out += ']';

  // Index 4 is the fifth stage, the collection; a change in the stages' order must be followed
  // here. The counters are written whatever its state, but duration, throughput and tick rate are
  // null unless it succeeded, as they need a collection with a real end.
  const bool collected = r.stages[4].state == StageState::kOk;
  key(out, "counters");
  out += '{';
  member(out, "received", s.TicksReceived);
  member(out, "valid", s.TicksValid);
  member(out, "invalid", s.TicksInvalid);
  member(out, "unique_symbols", static_cast<int64_t>(s.Symbols.size()));
  faultsObject(out, "invalid_by_rule", &f.invalidByRule);
  if (collected) {
    memberNumber(out, "duration_ms", static_cast<double>(collectionNs(s)) / kNsPerMs);
    memberNumber(out, "throughput_per_second",
                 averageThroughput(s.TicksReceived, Duration(collectionNs(s))));
  } else {
    memberRaw(out, "duration_ms", "null");
    memberRaw(out, "throughput_per_second", "null");
  }
  out += '}';

  key(out, "latency");
  out += '{';
  member(out, "samples", static_cast<int64_t>(f.latencyCount));
  for (const auto& [name, ns] :
       {std::pair{"p50_ms", f.p50Ns}, std::pair{"p90_ms", f.p90Ns}, std::pair{"p99_ms", f.p99Ns},
        std::pair{"p99_9_ms", f.p999Ns}, std::pair{"max_ms", f.maxNs}}) {
    if (f.latencyCount == 0)
      memberRaw(out, name, "null");
    else
      memberNumber(out, name, static_cast<double>(ns) / kNsPerMs);
  }
  member(out, "negative_count", f.negativeCount);
  if (f.negativeCount == 0)
    memberRaw(out, "negative_min_ms", "null");
  else
    memberNumber(out, "negative_min_ms", static_cast<double>(f.minNegativeNs) / kNsPerMs);
  latencyBuckets(out, s.Timing.Latency);
  out += '}';
  tickRate(out, s, collected);

  if (layout == SymbolLayout::kRows) {
    memberRaw(out, "symbol_columns", kSymbolColumns);
    key(out, "symbol_rows");
    out += '[';
    for (const SymbolSummary& sym : f.symbols) {
      symbolRow(out, sym, r);
      spillIfLarge(out, spill);  // after a whole element: the next one starts with its comma
    }
  } else {
    key(out, "symbols");
    out += '[';
    for (const SymbolSummary& sym : f.symbols) {
      symbolObject(out, sym, r);
      spillIfLarge(out, spill);  // after a whole element: the next one starts with its comma
    }
  }
  // If the last symbol was spilled, `out` is empty here and the bracket goes in alone. The next
  // key() then sees ']' and adds its comma as usual.
  out += ']';

  pipelineStats(out, "pipeline_stats", r.secondProbe);
  pipelineStats(out, "pipeline_stats_before", r.firstProbe);

  member(out, "verdict", verdictText(r));
  key(out, "reasons");
  out += '[';
  for (const std::string& reason : reasonsOf(in)) {
    element(out);
    json::appendQuoted(out, reason);
  }
  out += ']';
  member(out, "exit_status", r.exitStatus);
  out += "}\n";
}

// ---------------------------------------------------------------------------------------
// JUnit XML

namespace {

std::string xml(std::string_view text) {
  std::string out;
  text::appendXmlEscaped(out, text);
  return out;
}

std::string seconds(int64_t ns) {
  return text::formatFixed(static_cast<double>(ns) / kNsPerSecond, 3);
}

// One testcase element, gathered before any text is written. `ns` stays 0 for the verdict rules,
// which have no time of their own, and `message` is used for failed and skipped cases.
struct Case {
  std::string name;
  std::string classname;
  int64_t ns = 0;
  enum { kPassed, kFailed, kSkipped } outcome = kPassed;
  std::string message;  // console-safe
};

}  // namespace

// Collects the cases first, since the suite's opening tag needs their totals, then writes the XML.
// The sink is left unused: the size depends on the stages and at most five rules, not on the
// number of symbols.
void junitReport(const ReportInput& in, std::string& out, const TextSink&) {
  const RunRecord& r = in.record;
  const stream::TestStats& s = in.stats;
  std::vector<Case> cases;
  for (size_t i = 0; i < r.stages.size(); ++i) {
    const StageRecord& st = r.stages[i];
    Case c;
    c.name = std::to_string(i + 1) + ". " + std::string(st.title);
    c.classname = "mdp-e2e.stages";
    c.ns = st.elapsedNs;
    if (st.state == StageState::kFailed) {
      c.outcome = Case::kFailed;
      // Masking comes first so that it sees the text as it was recorded; a character rewritten for
      // the console beforehand could keep a secret from matching.
      c.message = text::consoleSafe(in.clean(st.error));
    } else if (st.state == StageState::kNotRun) {
      c.outcome = Case::kSkipped;
      c.message = "not run after the fatal stop";
    }
    cases.push_back(std::move(c));
  }
  struct Rule {
    std::string name;
    bool passed;
    std::string message;
  };
  // The edges differ: 100 received fails and 101 passes, 96 valid passes, and 5 invalid still
  // passes. The rules are worked out here from the counters and not from the verdict's reasons, so
  // a changed threshold must be changed here too.
  std::vector<Rule> rules{
      {"received > 100", s.TicksReceived > 100, "Insufficient data received"},
      {"valid > 95", s.TicksValid > 95,
       "Valid ticks: " + std::to_string(s.TicksValid) + ", not above 95"},
      {"invalid <= 5", s.TicksInvalid <= 5, "Too many invalid ticks"},
  };
  const FeedLimits limits{in.options.maxLatency, in.options.maxGap};
  if (limits.maxLatency.count() > 0) {
    // One limit is passed at a time, the other left empty, so a reason that comes back belongs to
    // this rule alone.
    const bool passed = limitReasons(in.feed, {limits.maxLatency, {}}).empty();
    rules.push_back({"tick latency p99 <= " + text::formatDuration(limits.maxLatency), passed,
                     "Tick latency p99 above " + text::formatDuration(limits.maxLatency)});
  }
  if (limits.maxGap.count() > 0) {
    const bool passed = limitReasons(in.feed, {{}, limits.maxGap}).empty();
    rules.push_back({"longest silence <= " + text::formatDuration(limits.maxGap), passed,
                     "Symbol silent for longer than " + text::formatDuration(limits.maxGap)});
  }
  for (const Rule& rule : rules) {
    Case c;
    c.name = rule.name;
    c.classname = "mdp-e2e.verdict";
    // Tested before `passed`: after a fatal stop the counters may be partial, so a rule is skipped
    // even if they would satisfy it.
    if (!r.verdict) {
      c.outcome = Case::kSkipped;
      c.message = "no verdict after the fatal stop";
    } else if (!rule.passed) {
      c.outcome = Case::kFailed;
      c.message = rule.message;
    }
    cases.push_back(std::move(c));
  }

  int failures = 0;
  int skipped = 0;
  for (const Case& c : cases) {
    // Each comparison adds 0 or 1. After a stop in one stage with no limits set, that gives one
    // failure, and the skipped count is the later stages plus the three rules.
    failures += c.outcome == Case::kFailed;
    skipped += c.outcome == Case::kSkipped;
  }
  // Shared by both opening tags, as there is one suite. The time is that of the whole run, not the
  // sum of the cases.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" + seconds(runNs(r)) + "\"";
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"mdp-e2e\"" + counts + ">\n";
  // Keeps the first 19 characters, the length of YYYY-MM-DDThh:mm:ss, so a fraction or zone after
  // the seconds is dropped.
  out += "  <testsuite name=\"mdp-e2e\" id=\"0\" package=\"mdp-e2e\" hostname=\"localhost\"" +
         counts + " timestamp=\"" + text::formatUtcTimestamp(r.startedWallNs).substr(0, 19) +
         "\">\n";
  out += "    <properties>\n";
  for (const auto& [name, value] :
       {std::pair{"backend", in.clean(in.options.backendURL)},
        std::pair{"redis", in.clean(in.options.redisAddr)},
        std::pair{"ws", in.clean(in.options.wsURL)},
        std::pair{"duration", text::formatDuration(in.options.duration)},
        std::pair{"verdict", std::string(verdictText(r))}}) {
    out += "      <property name=\"" + xml(name) + "\" value=\"" + xml(value) + "\"/>\n";
  }
  out += "    </properties>\n";
  for (const Case& c : cases) {
    out += "    <testcase name=\"" + xml(c.name) + "\" classname=\"" + xml(c.classname) +
           "\" time=\"" + seconds(c.ns) + "\"";
    if (c.outcome == Case::kPassed) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    // The class name chooses the type, so it must stay the same text as the one set for the stage
    // cases above; any other value counts as a verdict rule.
    if (c.outcome == Case::kFailed) {
      out += "      <failure message=\"" + xml(c.message) + "\" type=\"" +
             (c.classname == "mdp-e2e.stages" ? "fatal" : "verdict") + "\">" + xml(c.message) +
             "</failure>\n";
    } else {
      out += "      <skipped message=\"" + xml(c.message) + "\"/>\n";
    }
    out += "    </testcase>\n";
  }
  out += "    <system-out/>\n    <system-err/>\n";
  out += "  </testsuite>\n</testsuites>\n";
}

// ---------------------------------------------------------------------------------------
// Prometheus text exposition format

namespace {

// Must be called once per metric and before its samples. The help text is copied without escaping,
// so it has to be a single line without backslashes.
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

// Carries at most one label; an empty `labelName` leaves the braces out. With 97 valid ticks the
// line is mdp_e2e_ticks_total{result="valid"} 97. The label value is escaped because a symbol
// comes from the feed and could hold a quote or a line break.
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

std::string secondsValue(int64_t ns) {
  return metricNumber(static_cast<double>(ns) / kNsPerSecond);
}

}  // namespace

// Each metric's samples must stand together under its own header lines, which is why the symbols
// are walked three times instead of once with three lines each.
void metricsReport(const ReportInput& in, std::string& out, const TextSink& spill) {
  const RunRecord& r = in.record;
  const stream::TestStats& s = in.stats;
  const FeedSummary& f = in.feed;
  family(out, "mdp_e2e_probe_success", "gauge",
         "1 when the last run passed, 0 when it failed or stopped early.");
  sample(out, "mdp_e2e_probe_success", "", "", r.verdict && r.verdict->passed ? "1" : "0");
  family(out, "mdp_e2e_run_duration_seconds", "gauge", "Wall time of the last run.");
  sample(out, "mdp_e2e_run_duration_seconds", "", "", secondsValue(runNs(r)));
  family(out, "mdp_e2e_stage_duration_seconds", "gauge", "Wall time of each stage that ran.");
  for (const StageRecord& st : r.stages) {
    // A stage that did not run has no sample, so a 0 is not taken for a very quick stage.
    if (st.state != StageState::kNotRun)
      sample(out, "mdp_e2e_stage_duration_seconds", "stage", st.name, secondsValue(st.elapsedNs));
  }
  family(out, "mdp_e2e_ticks_total", "counter", "Ticks received in the last run, by judgement.");
  sample(out, "mdp_e2e_ticks_total", "result", "valid", std::to_string(s.TicksValid));
  sample(out, "mdp_e2e_ticks_total", "result", "invalid", std::to_string(s.TicksInvalid));
  family(out, "mdp_e2e_invalid_ticks_total", "counter",
         "Invalid ticks of the last run, under the first rule each broke.");
  for (size_t i = 0; i < f.invalidByRule.size(); ++i) {
    sample(out, "mdp_e2e_invalid_ticks_total", "rule",
           stream::tickFaultName(static_cast<stream::TickFault>(i + 1)),
           std::to_string(f.invalidByRule[i]));
  }
  family(out, "mdp_e2e_tick_latency_seconds", "summary",
         "Read time minus the tick's time stamp, for ticks not stamped after their reading.");
  // Without samples the quantile lines are left out, but the sum and count below are still
  // written, so the count reads 0.
  if (f.latencyCount > 0) {
    for (const auto& [q, ns] : {std::pair{"0.5", f.p50Ns}, std::pair{"0.9", f.p90Ns},
                                std::pair{"0.99", f.p99Ns}, std::pair{"0.999", f.p999Ns}}) {
      sample(out, "mdp_e2e_tick_latency_seconds", "quantile", q,
             metricNumber(static_cast<double>(ns) / kNsPerSecond));
    }
  }
  sample(out, "mdp_e2e_tick_latency_seconds_sum", "", "",
         metricNumber(static_cast<double>(s.Timing.LatencySumNs) / kNsPerSecond));
  sample(out, "mdp_e2e_tick_latency_seconds_count", "", "", std::to_string(f.latencyCount));
  family(out, "mdp_e2e_symbol_ticks_total", "counter", "Ticks received per symbol.");
  for (const SymbolSummary& sym : f.symbols) {
    // Lines need no separator between them, so the spill can come before the sample; the last
    // lines stay in `out` for the caller.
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
  // A present-day time is near 1.7e18 ns, where neighbouring doubles are 256 ns apart, so the
  // three decimals kept here lose nothing to the conversion.
  sample(out, "mdp_e2e_last_run_timestamp_seconds", "", "",
         text::formatFixed(static_cast<double>(in.nowWallNs) / kNsPerSecond, 3));
}

}  // namespace mdp::driver
