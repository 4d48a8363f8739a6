/*
 * Writes a run as one JSON document, member by member, straight into the output string.
 * jsonDocument fixes the order of the sections and hands each to a helper; jsonReport asks it for
 * symbols as objects, while the HTML page asks for compact rows. A single table of symbol fields
 * drives both layouts, so they carry the same data. Values that were not measured are written as
 * null, which keeps the keys present for a reader. Long lists offer the text for spilling after
 * each symbol, and the rest stays in the string for the caller.
 */
#include "report/json_report.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/units.h"
#include "platform/base/version.h"
#include "platform/json/writer.h"
#include "platform/text/format.h"
#include "report/console_report.h"
#include "report/report_formats.h"

namespace mdp::report {
namespace {

// A limit of zero or less is written as null, so a reader does not take it for a bound of 0 ms.
void optionalMs(json::Writer& w, const Duration& d) {
  if (d.count() > 0)
    w.number(nsToMs(d.count()));
  else
    w.null();
}

// Rows hold bare counts in fault order, objects name each count. A null pointer, meaning no
// invalid tick, gives a zero for each fault, so the shape is the same for every symbol.
void faultCounts(json::Writer& w, const stream::FaultCounts* counts, SymbolLayout layout) {
  layout == SymbolLayout::kRows ? w.beginArray() : w.beginObject();
  for (size_t r = 0; r < stream::kTickFaultCount; ++r) {
    // Slot r belongs to the fault with enum value r + 1, the same offset the console report uses.
    if (layout == SymbolLayout::kObjects)
      w.name(stream::tickFaultName(static_cast<stream::TickFault>(r + 1)));
    w.integer(counts != nullptr ? (*counts)[r] : 0);
  }
  layout == SymbolLayout::kRows ? w.endArray() : w.endObject();
}

// The pipeline's statistics record, or null.
void pipelineStats(json::Writer& w, const std::optional<backend::PipelineStats>& stats) {
  if (!stats) {
    w.null();
    return;
  }
  const backend::PipelineStatsData& d = stats->Data;
  w.beginObject();
  w.integerMember("ticks_received", d.TicksReceived);
  w.integerMember("ticks_processed", d.TicksProcessed);
  w.integerMember("ticks_dropped", d.TicksDropped);
  w.numberMember("avg_latency_ms", d.AvgLatencyMs);
  w.integerMember("clients_connected", d.ClientsConnected);
  w.integerMember("ohlc_bars_generated", d.OHLCBarsGenerated);
  w.integerMember("quotes_distributed", d.QuotesDistributed);
  w.endObject();
}

// The overall latency histogram's non-empty buckets as [from_ns, to_ns, count], to_ns
// excluded; the last bucket, which holds everything beyond the range, ends after the maximum.
void latencyBuckets(json::Writer& w, const stream::LatencyHistogram& h) {
  w.beginArray();
  for (size_t i = 0; i < stream::LatencyHistogram::kBuckets; ++i) {
    const uint64_t n = h.countAt(i);
    if (n == 0)
      continue;
    // The end is excluded, so it must be one past the maximum to contain it: a maximum of 70 in
    // the last bucket gives an end of 71.
    const uint64_t to = i + 1 == stream::LatencyHistogram::kBuckets
                            ? h.max() + 1
                            : stream::LatencyHistogram::upperBound(i);
    w.beginArray();
    w.integer(static_cast<int64_t>(stream::LatencyHistogram::lowerBound(i)));
    w.integer(static_cast<int64_t>(to));
    w.integer(static_cast<int64_t>(n));
    w.endArray();
  }
  w.endArray();
}

// Ticks per slot of the collection, valid and invalid; null when it did not end.
void tickRate(json::Writer& w, const stream::TestStats& s, bool collected) {
  if (!collected) {
    w.null();
    return;
  }
  const stream::TickRateSeries& rate = s.Timing.Rate;
  w.beginObject();
  w.numberMember("slot_ms", nsToMs(rate.slotNs()));
  // Each point holds the valid count at index 0 and the invalid one at 1. Walking the points twice
  // gives two arrays of equal length, where the same index means the same slot.
  for (size_t kind : {size_t{0}, size_t{1}}) {
    w.name(kind == 0 ? "valid" : "invalid");
    w.beginArray();
    for (const auto& p : rate.points()) w.integer(static_cast<int64_t>(p[kind]));
    w.endArray();
  }
  w.endObject();
}

// Each kept symbol's ticks per slot, in the symbols' order: {slot_ms, more_symbols,
// symbols: [{symbol, ticks}]}, more_symbols counting the tracked symbols that kept none; null
// when the collection did not end or nothing was kept. The rows share one slot width (they
// start together and end together); with no row it is the first width, 1 s.
void symbolActivity(json::Writer& w, const FinishedRun& run, bool collected, std::string& out,
                    const TextSink& spill) {
  const stream::SymbolTimings& timings = run.stats.Timing.Symbols;
  std::vector<const stream::SymbolActivity*> kept;
  std::vector<std::string_view> names;
  if (collected) {
    // Walking the summary instead of the timing map gives the sorted order. The pointers and names
    // gathered here are borrowed and stay valid because the run is not changed while it is
    // written.
    for (const SymbolSummary& sym : run.feed.symbols) {
      auto it = timings.find(sym.symbol);
      if (it != timings.end() && it->second.Activity) {
        kept.push_back(it->second.Activity.get());
        names.push_back(sym.symbol);
      }
    }
  }
  // Null covers a collection that did not end and one whose symbols kept nothing. A completed
  // collection without any symbol passes on and gets an object with an empty list.
  if (kept.empty() && (!collected || !run.stats.Symbols.empty())) {
    w.null();
    return;
  }
  w.beginObject();
  w.numberMember("slot_ms", nsToMs(kept.empty() ? stream::kRateSlotNs : kept.front()->slotNs()));
  // The summary has one entry per tracked symbol, so the kept ones cannot outnumber them and the
  // unsigned subtraction does not wrap: 5 tracked and 3 kept give 2.
  w.integerMember("more_symbols", static_cast<int64_t>(run.stats.Symbols.size() - kept.size()));
  w.name("symbols");
  w.beginArray();
  for (size_t i = 0; i < kept.size(); ++i) {
    w.beginObject();
    w.stringMember("symbol", names[i]);
    w.name("ticks");
    w.beginArray();
    for (const auto& p : kept[i]->points()) w.integer(static_cast<int64_t>(p[0]));
    w.endArray();
    w.endObject();
    // Done between whole symbols, so the buffer need not hold the activity of all of them at once.
    spillIfLarge(out, spill);
  }
  w.endArray();
  w.endObject();
}

// The fields of a symbol, each once, in the order both layouts use. A field of the
// "latency" group is a member of the symbol's "latency" object (null when it has no
// time-stamped tick) in the objects layout, and a column "latency_<name>" in the rows one.
struct SymbolField {
  std::string_view name;
  bool latency;  // of the "latency" group
  // Writes exactly one JSON value, since the caller has already written the name or is filling one
  // cell of a row.
  void (*value)(json::Writer& w, const SymbolSummary& sym, const RunRecord& r, SymbolLayout l);
};

// The order is part of the rows format: column names and cells are both produced by walking this
// table. The latency fields have to stay together at the end, because symbol() opens their group
// once and leaves the loop there when there is nothing to show. A new field placed here appears in
// both layouts.
constexpr SymbolField kSymbolFields[] = {
    {"symbol", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.string(s.symbol);
     }},
    {"received", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.integer(s.received);
     }},
    {"valid", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.integer(s.valid);
     }},
    {"invalid", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.integer(s.invalid);
     }},
    {"invalid_by_rule", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout l) {
       // In a row this cell is itself an array, so the layout is passed on.
       faultCounts(w, s.invalidByRule, l);
     }},
    {"stored", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord& r, SymbolLayout) {
       // Null means that no length was recorded for the symbol, which differs from a recorded
       // length of 0.
       if (auto it = r.stored.find(s.symbol); it != r.stored.end())
         w.integer(it->second);
       else
         w.null();
     }},
    {"storage_error", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord& r, SymbolLayout) {
       if (auto it = r.storageErrors.find(s.symbol); it != r.storageErrors.end())
         w.string(it->second);
       else
         w.null();
     }},
    {"first_tick_ms", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.number(nsToMs(s.firstTickNs));
     }},
    {"longest_silence_ms", false,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.number(nsToMs(s.longestSilenceNs));
     }},
    {"samples", true,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.integer(static_cast<int64_t>(s.latencyCount));
     }},
    {"p50_ms", true,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.number(s.p50Ms);
     }},
    {"p99_ms", true,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.number(s.p99Ms);
     }},
    {"max_ms", true,
     [](json::Writer& w, const SymbolSummary& s, const RunRecord&, SymbolLayout) {
       w.number(s.maxMs);
     }},
};
constexpr std::string_view kLatencyGroup = "latency";

// The header for the rows, one name per table entry: "p50_ms" of the latency group becomes
// "latency_p50_ms", while "received" stays as it is.
void symbolColumns(json::Writer& w) {
  w.beginArray();
  for (const SymbolField& f : kSymbolFields) {
    w.string(f.latency ? std::string(kLatencyGroup) + "_" + std::string(f.name)
                       : std::string(f.name));
  }
  w.endArray();
}

// One symbol as an array of cells or as an object. A row has a cell for each column even when
// there is no latency, since a shorter row would no longer match the column names. An object
// replaces the whole group by a single null instead.
void symbol(json::Writer& w, const SymbolSummary& sym, const RunRecord& r, SymbolLayout layout) {
  const bool rows = layout == SymbolLayout::kRows;
  rows ? w.beginArray() : w.beginObject();
  bool inLatency = false;
  for (const SymbolField& f : kSymbolFields) {
    // True at the first field of the group only, so the nested object is opened once.
    if (f.latency && !inLatency) {
      inLatency = true;
      if (!rows) {
        w.name(kLatencyGroup);
        if (sym.latencyCount == 0) {
          w.null();
          break;  // the group is the last of the fields
        }
        w.beginObject();
      }
    }
    if (!rows)
      w.name(f.name);
    // Without samples the summary holds zeros, which would read as real latencies; the sample
    // count itself becomes null here too.
    if (rows && f.latency && sym.latencyCount == 0)
      w.null();
    else
      f.value(w, sym, r, layout);
  }
  // Closes the nested object only if it was opened; after the early exit above, a null stands in
  // its place.
  if (inLatency && !rows && sym.latencyCount != 0)
    w.endObject();
  rows ? w.endArray() : w.endObject();
}

// All six keys are written for each stage. A stage that failed has both "ok" and "skipped" false,
// so a reader can tell it from one that was not run.
void stages(json::Writer& w, const RunRecord& r) {
  w.beginArray();
  for (const StageRecord& st : r.stages) {
    w.beginObject();
    w.stringMember("name", st.name);
    w.booleanMember("ok", st.state == StageState::kOk);
    w.booleanMember("skipped", st.state == StageState::kNotRun);
    w.name("milliseconds");
    if (st.state == StageState::kNotRun)
      w.null();
    else
      w.number(nsToMs(st.elapsedNs));
    w.name("error");
    if (st.state == StageState::kFailed)
      w.string(st.error);
    else
      w.null();
    w.name("cause");
    // A cause is given only for a failed stage that recorded one; an empty text becomes null.
    if (st.state == StageState::kFailed && !st.cause.empty())
      w.string(st.cause);
    else
      w.null();
    w.endObject();
  }
  w.endArray();
}

// For the token, the document says only whether one was given, not its value.
void options(json::Writer& w, const ShownOptions& o) {
  w.beginObject();
  w.stringMember("backend", o.backend);
  w.stringMember("redis", o.redis);
  w.stringMember("ws", o.ws);
  w.booleanMember("token_given", o.tokenGiven);
  w.numberMember("duration_ms", nsToMs(o.duration.count()));
  w.name("max_latency_ms");
  optionalMs(w, o.maxLatency);
  w.name("max_gap_ms");
  optionalMs(w, o.maxGap);
  w.booleanMember("strict", o.strict);
  w.booleanMember("verbose", o.verbose);
  w.stringMember("stats_path", o.statsPath);
  w.stringMember("login_path", o.loginPath);
  w.stringMember("ws_path", o.wsPath);
  w.stringMember("token_query", o.tokenQuery);
  w.name("token_header_name");
  if (o.tokenHeaderName)
    w.string(*o.tokenHeaderName);
  else
    w.null();
  w.stringMember("redis_key_pattern", o.redisKeyPattern);
  w.stringMember("login_token_field", o.loginTokenField);
  for (const ReportFormat& f : reportFormats()) {  // each report's path, or null
    // The format carries a pointer to the member that holds its path, so a format added to
    // reportFormats() shows up here without a change to this loop.
    const std::string& path = o.reports.*f.path;
    w.name(f.option);
    if (path.empty())
      w.null();
    else
      w.string(path);
  }
  w.endObject();
}

void counters(json::Writer& w, const stream::TestStats& s, const FeedSummary& f, bool collected) {
  w.beginObject();
  w.integerMember("received", s.TicksReceived);
  w.integerMember("valid", s.TicksValid);
  w.integerMember("invalid", s.TicksInvalid);
  w.integerMember("unique_symbols", static_cast<int64_t>(s.Symbols.size()));
  w.integerMember("untracked_ticks", s.UntrackedTicks);
  w.name("invalid_by_rule");
  // These totals appear once in a document, so they are named in both layouts; only the symbols
  // use the compact form.
  faultCounts(w, &f.invalidByRule, SymbolLayout::kObjects);
  const Duration elapsed = s.EndTime.since(s.StartTime);
  w.name("duration_ms");
  // Duration and rate depend on the end time, so they are written only when the collection stage
  // succeeded.
  if (collected)
    w.number(nsToMs(elapsed.count()));
  else
    w.null();
  w.name("throughput_per_second");
  if (collected)
    w.number(averageThroughput(s.TicksReceived, elapsed));
  else
    w.null();
  w.endObject();
}

// Latency over all symbols, with the histogram for drawing. Ticks stamped after they were read
// have their own count and minimum, as the sample count covers latencies of zero or more.
void latency(json::Writer& w, const stream::TestStats& s, const FeedSummary& f) {
  w.beginObject();
  w.integerMember("samples", static_cast<int64_t>(f.latencyCount));
  for (const auto& [name, ns] :
       {std::pair{"p50_ms", f.p50Ns}, std::pair{"p90_ms", f.p90Ns}, std::pair{"p99_ms", f.p99Ns},
        std::pair{"p99_9_ms", f.p999Ns}, std::pair{"max_ms", f.maxNs}}) {
    w.name(name);
    // With no samples the quantiles in the summary are not measurements, so null takes their
    // place.
    if (f.latencyCount == 0)
      w.null();
    else
      w.number(nsToMs(ns));
  }
  w.integerMember("negative_count", f.negativeCount);
  w.name("negative_min_ms");
  // The value keeps its sign: -2,500,000 ns is written as -2.5.
  if (f.negativeCount == 0)
    w.null();
  else
    w.number(nsToMs(f.minNegativeNs));
  w.name("histogram");
  latencyBuckets(w, s.Timing.Latency);
  w.endObject();
}

// The feed's end: {"lost": null} or {"lost": {at_ms, last_message_ms, cause}}.
void feedEvents(json::Writer& w, const FeedSummary& f) {
  w.beginObject();
  w.name("lost");
  if (!f.lost) {
    w.null();
  } else {
    w.beginObject();
    w.numberMember("at_ms", nsToMs(f.lost->atNs));
    w.name("last_message_ms");
    if (f.lost->lastMessageNs)
      w.number(nsToMs(*f.lost->lastMessageNs));
    else
      w.null();
    w.stringMember("cause", f.lost->cause);
    w.endObject();
  }
  w.endObject();
}

// A reason as {code, text, value, limit, symbols}; value and limit null where none applies.
void verdictReason(json::Writer& w, const Reason& reason) {
  w.beginObject();
  w.stringMember("code", reason.code);
  w.stringMember("text", reason.text);
  // The pairs hold pointers to optional numbers, so one star reaches the optional for the test and
  // two reach its value. A gap of 3 s against a limit of 2 s is written as 3000 and 2000.
  for (const auto& [name, number] : {std::pair{"value", &reason.value}, {"limit", &reason.limit}}) {
    w.name(name);
    if (*number)
      w.number(**number);
    else
      w.null();
  }
  w.name("symbols");
  w.beginArray();
  for (const std::string& symbol : reason.symbols) w.string(symbol);
  w.endArray();
  w.endObject();
}

}  // namespace

void jsonReport(const FinishedRun& run, std::string& out, const TextSink& spill) {
  jsonDocument(run, SymbolLayout::kObjects, out, spill);
}

// Each name must be followed by exactly one value, or the document is no longer valid JSON; keep
// the pairs together when moving sections. On return `out` holds the part not yet spilled, and the
// caller has to write it after the spilled pieces.
void jsonDocument(const FinishedRun& run, SymbolLayout layout, std::string& out,
                  const TextSink& spill) {
  const RunRecord& r = run.record;
  const stream::TestStats& s = run.stats;
  // Decides for several sections whether figures that need a complete collection are given or
  // null.
  const bool collected = r.stages[kCollectionStage].state == StageState::kOk;
  json::Writer w(out);
  w.beginObject();
  w.integerMember("schema_version", 1);
  w.stringMember("tool", kToolName);
  w.stringMember("version", fullVersion());
  w.stringMember("started_at", text::formatUtcTimestamp(r.startedWallNs));
  w.name("options");
  options(w, run.options);
  w.name("stages");
  stages(w, r);
  w.name("second_probe_ms");
  if (r.secondProbeNs)
    w.number(nsToMs(*r.secondProbeNs));
  else
    w.null();
  w.name("counters");
  counters(w, s, run.feed, collected);
  w.name("latency");
  latency(w, s, run.feed);
  w.name("tick_rate");
  tickRate(w, s, collected);
  w.name("feed");
  feedEvents(w, run.feed);
  w.name("symbol_activity");
  symbolActivity(w, run, collected, out, spill);

  // The column names come before the rows, so a reader knows the cells' meaning when it reaches
  // them. The objects layout names its members and needs no header.
  if (layout == SymbolLayout::kRows) {
    w.name("symbol_columns");
    symbolColumns(w);
  }
  w.name(layout == SymbolLayout::kRows ? "symbol_rows" : "symbols");
  w.beginArray();
  for (const SymbolSummary& sym : run.feed.symbols) {
    symbol(w, sym, r, layout);
    // The symbol list grows with the feed, so the text is offered for spilling after each entry.
    spillIfLarge(out, spill);
  }
  w.endArray();

  // The probe after the collection gets the plain name and the earlier one the "_before" suffix;
  // either is null if its probe gave no statistics.
  w.name("pipeline_stats");
  pipelineStats(w, r.secondProbe);
  w.name("pipeline_stats_before");
  pipelineStats(w, r.firstProbe);
  w.stringMember("verdict", verdictText(r.verdict));
  w.name("reasons");
  w.beginArray();
  for (const Reason& reason : r.verdict.reasons) verdictReason(w, reason);
  w.endArray();
  w.integerMember("exit_status", r.exitStatus);
  w.endObject();
  // Ends the document with a line break, outside the JSON value.
  out += '\n';
}

}  // namespace mdp::report
