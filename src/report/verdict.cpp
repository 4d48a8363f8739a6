#include "report/verdict.h"

#include "platform/base/units.h"
#include "platform/text/duration.h"

namespace mdp::report {
namespace {

// A criterion as judged, and whether its failure is one of the verdict's reasons.
struct Criterion {
  Check check;
  bool named = true;
};

Criterion judged(std::string name, bool passed, Reason failure, bool named = true) {
  return {
      {std::move(name), passed ? Check::State::kPassed : Check::State::kFailed, std::move(failure)},
      named};
}

// Every criterion, in the order of the reasons. "valid > 95" cannot fail alone (valid =
// received - invalid), so it names no reason of its own.
std::vector<Criterion> criteria(const VerdictInput& in) {
  const stream::TestStats& s = in.stats;
  std::vector<Criterion> all;
  all.push_back(judged("received > 100", s.TicksReceived > 100,
                       {"insufficient_data", "Insufficient data received",
                        static_cast<double>(s.TicksReceived), 100}));
  all.push_back(
      judged("valid > 95", s.TicksValid > 95,
             {"too_few_valid", "Valid ticks: " + std::to_string(s.TicksValid) + ", not above 95",
              static_cast<double>(s.TicksValid), 95},
             false));
  all.push_back(judged(
      "invalid <= 5", s.TicksInvalid <= 5,
      {"too_many_invalid", "Too many invalid ticks", static_cast<double>(s.TicksInvalid), 5}));
  if (const Duration limit = in.limits.maxLatency; limit.count() > 0) {
    const std::string shown = text::formatDuration(limit);
    const bool kept =
        in.feed.latencyCount == 0 || in.feed.p99Ns <= static_cast<uint64_t>(limit.count());
    all.push_back(judged("tick latency p99 <= " + shown, kept,
                         {"max_latency", "Tick latency p99 above " + shown, nsToMs(in.feed.p99Ns),
                          nsToMs(limit.count())}));
  }
  if (const Duration limit = in.limits.maxGap; limit.count() > 0) {
    const std::string shown = text::formatDuration(limit);
    all.push_back(judged("longest silence <= " + shown, in.feed.longestSilenceNs <= limit.count(),
                         {"max_gap", "Symbol silent for longer than " + shown,
                          nsToMs(in.feed.longestSilenceNs), nsToMs(limit.count())}));
  }
  return all;
}

}  // namespace

Verdict decideVerdict(const VerdictInput& in) {
  Verdict v;
  if (in.fatalText) {
    v.outcome = Verdict::Outcome::kError;
    v.reasons.push_back({"fatal_stop", *in.fatalText, std::nullopt, std::nullopt});
  } else {
    v.outcome = Verdict::Outcome::kPass;
  }
  for (Criterion& c : criteria(in)) {
    if (in.fatalText) {
      c.check.state = Check::State::kNotJudged;
    } else if (c.check.state == Check::State::kFailed) {
      v.outcome = Verdict::Outcome::kFail;
      if (c.named)
        v.reasons.push_back(c.check.failure);
    }
    v.checks.push_back(std::move(c.check));
  }
  return v;
}

std::string_view verdictText(const Verdict& verdict) {
  switch (verdict.outcome) {
    case Verdict::Outcome::kPass:
      return "PASS";
    case Verdict::Outcome::kFail:
      return "FAIL";
    case Verdict::Outcome::kError:
      break;
  }
  return "ERROR";
}

}  // namespace mdp::report
