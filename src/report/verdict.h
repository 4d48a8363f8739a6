#pragma once
// The run's verdict, decided once, by decideVerdict, from the finished run: the counters,
// the feed summary and the limits, or the fatal stop that ended the run early. Every
// renderer reads the result; none judges again.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend_client/pipeline_stats.h"
#include "platform/base/clock.h"
#include "report/feed_summary.h"
#include "storage_check/redis_probe.h"
#include "stream/test_stats.h"

namespace mdp::report {

// Every reason code a verdict can give, in the order a FAIL lists its reasons; "fatal_stop"
// is the one reason of an ERROR. Stable: CI and the metrics read them.
inline constexpr std::array<std::string_view, 11> kReasonCodes = {
    "insufficient_data", "too_many_invalid", "invalid_ratio", "max_latency",
    "max_gap",           "feed_lost",        "min_rate",      "missing_symbols",
    "drop_ratio",        "storage_lag",      "fatal_stop"};

// Why a run did not pass, as data: a stable code (one of kReasonCodes), the text the
// reports show with its evidence, where it applies the measured value and the limit it was
// held to (durations in milliseconds, ratios from 0 to 1, rates per second, else counts), and
// the symbols it names, worst first.
struct Reason {
  std::string_view code;
  std::string text;  // "Tick latency p99 700ms above 500ms"
  std::optional<double> value;
  std::optional<double> limit;
  std::vector<std::string> symbols;  // console-safe
};

// The code of every criterion's reason, in the verdict's order, for the reports that list
// each code whether or not it fired (the metrics): all but "fatal_stop", the last.
inline constexpr std::span<const std::string_view> kCriterionCodes =
    std::span(kReasonCodes).first(kReasonCodes.size() - 1);

// One criterion of the verdict as judged: its name ("received > 100"), and the reason a
// failure gives. A criterion that was not judged (after a fatal stop) has neither state.
struct Check {
  enum class State { kPassed, kFailed, kNotJudged };
  std::string name;
  State state = State::kNotJudged;
  Reason failure;
};

struct Verdict {
  enum class Outcome { kPass, kFail, kError };
  Outcome outcome = Outcome::kError;
  std::vector<Reason> reasons;  // in order; empty on PASS; the fatal text on ERROR
  std::vector<Check> checks;    // every criterion, in order

  bool passed() const { return outcome == Outcome::kPass; }
};

// The limits; a duration of 0 or less, an unset ratio or rate and an empty list set none.
struct FeedLimits {
  Duration maxLatency{};
  Duration maxGap{};
  std::optional<double> maxInvalidRatio;  // replaces "invalid <= 5" when set
  std::optional<double> minRate;          // valid ticks per second of the collection
  std::vector<std::string> expectSymbols;
  std::optional<double> maxDropRatio;  // of the pipeline, between the two statistics probes
  bool requireFeed = false;            // a feed lost before the period's end fails the run
  Duration maxStorageLag{};            // of each symbol's newest stored tick behind the feed
  Duration period{};                   // the collection period asked for, for the reasons' texts
};

// The backend's statistics as read at stage 1 and after stage 6; unset where a read failed.
struct PipelineProbes {
  std::optional<backend::PipelineStats> before;
  std::optional<backend::PipelineStats> after;
};

struct VerdictInput {
  const stream::TestStats& stats;
  const FeedSummary& feed;  // read only when a limit is set
  FeedLimits limits;
  std::optional<std::string> fatalText;  // set when a stage stopped the run
  // Stage 6's newest stored tick of each symbol, read only with -max-storage-lag; a symbol
  // missing from it counts as unreadable.
  const std::map<std::string_view, storage::NewestStored>* newestStored = nullptr;
};

// PASS needs more than 100 ticks received, more than 95 valid, at most 5 invalid (or, with
// -max-invalid-ratio, invalid / received not above it), and each limit that is set kept: the
// p99 latency of the time-stamped ticks (when there are any) not above -max-latency, no
// symbol of a non-empty name silent for longer than -max-gap, valid ticks per second of the
// collection not below -min-rate, every -expect-symbols symbol received, and with
// -require-feed no read failing before the period's end, and with -max-drop-ratio the
// pipeline's dropped / received ticks between the two statistics probes not above it (both
// probes read and the received count advanced), and with -max-storage-lag every symbol of a
// non-empty name seen on the feed stored, its newest stored tick's time stamp not older than
// its last tick's on the feed by more than the limit. Every FAIL names
// at least one reason, in the order of kReasonCodes. A fatal stop is ERROR, its one reason
// the fatal text, and no criterion is judged.
// `probes` are read only with -max-drop-ratio.
Verdict decideVerdict(const VerdictInput& in, const PipelineProbes& probes = {});

// "PASS", "FAIL" or "ERROR".
std::string_view verdictText(const Verdict& verdict);

}  // namespace mdp::report
