#pragma once
// The run's verdict, decided once, by decideVerdict, from the finished run: the counters,
// the feed summary and the limits, or the fatal stop that ended the run early. Every
// renderer reads the result; none judges again.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "report/feed_summary.h"
#include "stream/test_stats.h"

namespace mdp::report {

// Why a run did not pass, as data: a stable code, the text the reports show, and where it
// applies the measured value and the limit it was held to.
struct Reason {
  std::string_view code;  // "insufficient_data", "too_many_invalid", "max_latency", "max_gap",
                          // "fatal_stop"
  std::string text;       // "Insufficient data received"
  std::optional<double> measured;
  std::optional<double> limit;
};

// The code of every criterion's reason, in the verdict's order, for the reports that list
// each code whether or not it fired (the metrics). A fatal stop's "fatal_stop" is not one.
inline constexpr std::array<std::string_view, 4> kCriterionCodes = {
    "insufficient_data", "too_many_invalid", "max_latency", "max_gap"};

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

// The limits; 0 or less sets none.
struct FeedLimits {
  Duration maxLatency{};
  Duration maxGap{};
};

struct VerdictInput {
  const stream::TestStats& stats;
  const FeedSummary& feed;  // read only when a limit is set
  FeedLimits limits;
  std::optional<std::string> fatalText;  // set when a stage stopped the run
};

// PASS needs more than 100 ticks received, more than 95 valid, at most 5 invalid, and each
// limit that is set kept: the p99 latency of the time-stamped ticks (when there are any)
// not above -max-latency, and no symbol seen silent for longer than -max-gap. Every FAIL
// names at least one reason, in the order: too little data (100 or fewer received), too
// many invalid ticks (more than 5), the latency limit, the silence limit. A fatal stop is
// ERROR, its one reason the fatal text, and no criterion is judged.
Verdict decideVerdict(const VerdictInput& in);

// "PASS", "FAIL" or "ERROR".
std::string_view verdictText(const Verdict& verdict);

}  // namespace mdp::report
