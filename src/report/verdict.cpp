#include "report/verdict.h"

#include "platform/base/units.h"
#include "platform/text/duration.h"

namespace mdp::report {
namespace {

Check judged(std::string name, bool passed, Reason failure) {
  return {std::move(name), passed ? Check::State::kPassed : Check::State::kFailed,
          std::move(failure)};
}

}  // namespace

Verdict decideVerdict(const VerdictInput& in) {
  const stream::TestStats& s = in.stats;
  const auto received = static_cast<double>(s.TicksReceived);
  const auto valid = static_cast<double>(s.TicksValid);
  const auto invalid = static_cast<double>(s.TicksInvalid);
  Verdict v;
  // Each criterion, and whether its failure is one of the verdict's reasons: "valid > 95"
  // cannot fail alone (valid = received - invalid), so it gives none of its own.
  std::vector<std::pair<Check, bool>> criteria;
  criteria.emplace_back(judged("received > 100", s.TicksReceived > 100,
                               {"insufficient_data", "Insufficient data received", received, 100}),
                        true);
  criteria.emplace_back(
      judged("valid > 95", s.TicksValid > 95,
             {"too_few_valid", "Valid ticks: " + std::to_string(s.TicksValid) + ", not above 95",
              valid, 95}),
      false);
  criteria.emplace_back(judged("invalid <= 5", s.TicksInvalid <= 5,
                               {"too_many_invalid", "Too many invalid ticks", invalid, 5}),
                        true);
  if (const Duration limit = in.limits.maxLatency; limit.count() > 0) {
    const std::string shown = text::formatDuration(limit);
    const bool kept =
        in.feed.latencyCount == 0 || in.feed.p99Ns <= static_cast<uint64_t>(limit.count());
    criteria.emplace_back(judged("tick latency p99 <= " + shown, kept,
                                 {"max_latency", "Tick latency p99 above " + shown,
                                  nsToMs(in.feed.p99Ns), nsToMs(limit.count())}),
                          true);
  }
  if (const Duration limit = in.limits.maxGap; limit.count() > 0) {
    const std::string shown = text::formatDuration(limit);
    criteria.emplace_back(
        judged("longest silence <= " + shown, in.feed.longestSilenceNs <= limit.count(),
               {"max_gap", "Symbol silent for longer than " + shown,
                nsToMs(in.feed.longestSilenceNs), nsToMs(limit.count())}),
        true);
  }

  if (in.fatalText) {
    v.outcome = Verdict::Outcome::kError;
    v.reasons.push_back({"fatal_stop", *in.fatalText, std::nullopt, std::nullopt});
    for (auto& [check, named] : criteria) {
      check.state = Check::State::kNotJudged;
      v.checks.push_back(std::move(check));
    }
    return v;
  }
  v.outcome = Verdict::Outcome::kPass;
  for (auto& [check, named] : criteria) {
    if (check.state == Check::State::kFailed) {
      v.outcome = Verdict::Outcome::kFail;
      if (named)
        v.reasons.push_back(check.failure);
    }
    v.checks.push_back(std::move(check));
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
