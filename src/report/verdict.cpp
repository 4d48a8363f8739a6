/*
 * Judges a run's figures against its limits and gives one outcome with its reasons. decideVerdict
 * gets the list from criteria, which always makes the tick count checks and adds one for each
 * further limit that is set; each comes with its failure reason already filled in, passed or not.
 * decideVerdict then copies the reasons of failed criteria into the verdict in list order and
 * moves the checks there too. A fatal text overrides all this: the outcome is an error and no
 * check counts as judged.
 */
#include "report/verdict.h"

#include <algorithm>
#include <unordered_set>

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "report/console_report.h"

namespace mdp::report {
namespace {

// The number forms of the reasons' evidence.

// A ratio as a percentage: "0.21%".
std::string percentForm(double ratio) {
  return text::formatFixed(ratio * 100, 2) + "%";
}

// A rate: "19.8/s".
std::string rateForm(double perSecond) {
  return text::formatFixed(perSecond, 1) + "/s";
}

// At most five of `symbols` (worst first), then "and N more".
std::string symbolList(const std::vector<std::string>& symbols) {
  constexpr size_t kNamed = 5;
  std::string out;
  for (size_t i = 0; i < symbols.size() && i < kNamed; ++i) {
    if (i > 0)
      out += ", ";
    out += symbols[i];
  }
  if (symbols.size() > kNamed)
    out += " and " + std::to_string(symbols.size() - kNamed) + " more";
  return out;
}

// "12:00:03.210 UTC" for a wall-clock reading.
std::string utcTimeOfDay(int64_t wallNs) {
  // In 2026-12-16T00:10:00.750Z the time starts at index 11 and takes 12 characters, 00:10:00.750.
  return text::formatUtcTimestamp(wallNs).substr(11, 12) + " UTC";
}

// A criterion as judged, and whether its failure is one of the verdict's reasons.
struct Criterion {
  Check check;
  // A failed criterion with this false still makes the run fail and stays among the checks, but
  // adds no reason.
  bool named = true;
};

// Stores the failure whether or not the criterion passed, so a passed check carries its measured
// value and limit too; the failure's text holds only when the state is kFailed.
Criterion judged(std::string name, bool passed, Reason failure, bool named = true) {
  return {
      {std::move(name), passed ? Check::State::kPassed : Check::State::kFailed, std::move(failure)},
      named};
}

Criterion invalidTicks(const VerdictInput& in) {
  const stream::TestStats& s = in.stats;
  if (!in.limits.maxInvalidRatio) {
    return judged(
        "invalid <= 5", s.TicksInvalid <= 5,
        {"too_many_invalid", "Too many invalid ticks", static_cast<double>(s.TicksInvalid), 5, {}});
  }
  const double limit = *in.limits.maxInvalidRatio;
  // No ticks at all count as a ratio of 0 instead of a division by zero; such a run misses the
  // received > 100 criterion anyway. 3 invalid of 1000 give 0.003, shown as 0.30%.
  const double ratio = s.TicksReceived > 0 ? static_cast<double>(s.TicksInvalid) /
                                                 static_cast<double>(s.TicksReceived)
                                           : 0;
  return judged(
      "invalid ratio <= " + percentForm(limit), ratio <= limit,
      {"invalid_ratio",
       "Invalid ticks " + percentForm(ratio) + " above " + percentForm(limit) + " (" +
           std::to_string(s.TicksInvalid) + " of " + std::to_string(s.TicksReceived) + ")",
       ratio,
       limit,
       {}});
}

// The silence limit counts the symbols of a non-empty name; the reason names the worst,
// how long it was silent and when that began.
Criterion silence(const VerdictInput& in, Duration limit) {
  const std::string shown = text::formatDuration(limit);
  std::vector<const SymbolSummary*> over;
  int64_t longest = 0;
  for (const SymbolSummary& sym : in.feed.symbols) {
    if (sym.symbol.empty())
      continue;
    // Taken over all named symbols, also those within the limit, so the reason's value is the real
    // longest silence when the criterion passes.
    longest = std::max(longest, sym.longestSilenceNs);
    if (sym.longestSilenceNs > limit.count())
      over.push_back(&sym);
  }
  std::stable_sort(over.begin(), over.end(), [](const SymbolSummary* a, const SymbolSummary* b) {
    return a->longestSilenceNs > b->longestSilenceNs;
  });
  Reason failure{"max_gap",
                 "Symbol silent for longer than " + shown,
                 nsToMs(longest),
                 nsToMs(limit.count()),
                 {}};
  for (size_t i = 0; i < over.size() && i < 5; ++i)
    failure.symbols.push_back(text::consoleSafe(over[i]->symbol));
  if (!over.empty()) {
    const SymbolSummary& worst = *over.front();
    // longestSilenceFromNs counts from the start of the collection, so adding the wall time of
    // that start gives a clock time: a start at 12:00:00 and an offset of 3.21 s show 12:00:03.210
    // UTC.
    failure.text += ": " + failure.symbols.front() + " " +
                    formatEvidenceDuration(worst.longestSilenceNs) + " from " +
                    utcTimeOfDay(in.stats.StartTime.wallNs + worst.longestSilenceFromNs);
  }
  return judged("longest silence <= " + shown, over.empty(), std::move(failure));
}

Criterion minRate(const VerdictInput& in, double limit) {
  const stream::TestStats& s = in.stats;
  const Duration elapsed = s.EndTime.since(s.StartTime);
  const double rate = elapsed.count() > 0 ? averageThroughput(s.TicksValid, elapsed) : 0;
  return judged("valid tick rate >= " + rateForm(limit), rate >= limit,
                {"min_rate",
                 "Valid tick rate " + rateForm(rate) + " below " + rateForm(limit),
                 rate,
                 limit,
                 {}});
}

// The pipeline's own drops, as the change of its counters between the two probes.
Criterion pipelineDrops(const PipelineProbes& p, double limit) {
  const std::string name = "pipeline drop ratio <= " + percentForm(limit);
  // A limit was asked for, so missing figures fail the criterion rather than pass unseen; the
  // reason then has no value.
  if (!p.before || !p.after)
    return judged(name, false,
                  {"drop_ratio", "Pipeline statistics unavailable", std::nullopt, limit, {}});
  const int64_t received = p.after->Data.TicksReceived - p.before->Data.TicksReceived;
  const int64_t dropped = p.after->Data.TicksDropped - p.before->Data.TicksDropped;
  // The difference is the divisor below, so counters that stood still or went back between the
  // probes cannot give a ratio and fail the criterion.
  if (received <= 0)
    return judged(name, false,
                  {"drop_ratio", "Pipeline statistics did not advance", std::nullopt, limit, {}});
  // Going from 1000 to 1500 received and from 10 to 13 dropped gives 3 of 500, or 0.60%.
  const double ratio = static_cast<double>(dropped) / static_cast<double>(received);
  return judged(
      name, ratio <= limit,
      {"drop_ratio",
       "Pipeline dropped " + percentForm(ratio) + " of ticks, above " + percentForm(limit) + " (" +
           std::to_string(dropped) + " of " + std::to_string(received) + ")",
       ratio,
       limit,
       {}});
}

// Each symbol of a non-empty name seen on the feed against its newest stored tick. The
// reason names them worst first: unreadable, undecodable, empty, then by lag.
Criterion storageLag(const VerdictInput& in, Duration limit) {
  using State = storage::NewestStored::State;
  struct Behind {
    int rank;  // 0 unreadable, 1 undecodable, 2 empty, 3 behind
    int64_t lagNs;
    std::string_view symbol;
    std::string entry;
  };
  std::vector<Behind> behind;
  int64_t worstLagNs = 0;
  // Used for a symbol with no stored entry, and for all symbols when newestStored is absent, so
  // what was not read counts as a failure.
  const storage::NewestStored unread{State::kUnreadable, 0, "not read"};
  for (const auto& [symbol, timing] : in.stats.Timing.Symbols) {
    if (symbol.empty())
      continue;
    const storage::NewestStored* newest = &unread;
    if (in.newestStored) {
      if (auto it = in.newestStored->find(symbol); it != in.newestStored->end())
        newest = &it->second;
    }
    const std::string shown = text::consoleSafe(symbol);
    switch (newest->state) {
      case State::kUnreadable:
        behind.push_back({0, 0, symbol, shown + " (" + newest->error + ")"});
        break;
      case State::kUndecodable:
        behind.push_back({1, 0, symbol, shown + " (undecodable)"});
        break;
      case State::kEmpty:
        behind.push_back({2, 0, symbol, shown + " (empty)"});
        break;
      case State::kFound: {
        if (timing.LastStampMs == 0)
          break;  // no time stamp on the feed to hold it to
        // Within ±2^42 ms (year 141,000) the difference in nanoseconds fits in int64.
        constexpr int64_t kLimitMs = int64_t{1} << 42;
        // The clamped values differ by at most 2^43 ms, about 8.8e18 ns against an int64 maximum
        // of about 9.2e18. A feed stamp of 10,000 ms and a stored one of 7,500 ms give a lag of
        // 2.5 s.
        const int64_t lagNs = (std::clamp(timing.LastStampMs, -kLimitMs, kLimitMs) -
                               std::clamp(newest->timestampMs, -kLimitMs, kLimitMs)) *
                              kNsPerMs;
        // Starts at 0, so a stored tick newer than the feed's last one never gives a negative
        // worst lag; symbols without a readable tick do not change it.
        worstLagNs = std::max(worstLagNs, lagNs);
        if (lagNs > limit.count())
          behind.push_back({3, lagNs, symbol, shown + " " + formatEvidenceDuration(lagNs)});
        break;
      }
    }
  }
  // The name settles what rank and lag leave equal, so the order of the reason's entries does not
  // depend on how the symbols were iterated.
  std::sort(behind.begin(), behind.end(), [](const Behind& a, const Behind& b) {
    if (a.rank != b.rank)
      return a.rank < b.rank;
    if (a.lagNs != b.lagNs)
      return a.lagNs > b.lagNs;
    return a.symbol < b.symbol;
  });
  std::vector<std::string> entries;
  Reason failure{"storage_lag", "", nsToMs(worstLagNs), nsToMs(limit.count()), {}};
  for (const Behind& b : behind) {
    // Takes all entries, since symbolList itself stops at five and needs the full count for its
    // "and N more"; failure.symbols has no such text and is cut here.
    entries.push_back(b.entry);
    if (failure.symbols.size() < 5)
      failure.symbols.push_back(text::consoleSafe(b.symbol));
  }
  const std::string shownLimit = formatEvidenceDuration(limit.count());
  failure.text = "Storage behind the feed by more than " + shownLimit + ": " + symbolList(entries);
  return judged("storage lag <= " + shownLimit, behind.empty(), std::move(failure));
}

// The listed symbols that never arrived, in the order given, each once.
Criterion expectedSymbols(const VerdictInput& in) {
  std::vector<std::string> missing;
  std::unordered_set<std::string_view> seen;
  for (const std::string& want : in.limits.expectSymbols) {
    // The insert reports false for a name already taken, so a repeated symbol is listed and
    // counted once. The set holds views into limits.expectSymbols, which does not change here.
    if (want.empty() || !seen.insert(want).second)
      continue;
    if (in.stats.Symbols.find(want) == in.stats.Symbols.end())
      missing.push_back(text::consoleSafe(want));
  }
  Reason failure{"missing_symbols",
                 "Expected symbols not received: " + symbolList(missing),
                 static_cast<double>(missing.size()),
                 0,
                 {}};
  // Has to be read before the list is moved away. By then the reason's text and value hold the
  // full count, so cutting to five names loses no number.
  const bool passed = missing.empty();
  missing.resize(std::min<size_t>(missing.size(), 5));
  failure.symbols = std::move(missing);
  return judged("expected symbols received", passed, std::move(failure));
}

// Every criterion, in the order of the reasons. "valid > 95" cannot fail alone (valid =
// received - invalid), so it names no reason of its own.
std::vector<Criterion> criteria(const VerdictInput& in, const PipelineProbes& probes) {
  const stream::TestStats& s = in.stats;
  std::vector<Criterion> all;
  all.push_back(judged("received > 100", s.TicksReceived > 100,
                       {"insufficient_data",
                        "Insufficient data received",
                        static_cast<double>(s.TicksReceived),
                        100,
                        {}}));
  all.push_back(judged("valid > 95", s.TicksValid > 95,
                       {"too_few_valid",
                        "Valid ticks: " + std::to_string(s.TicksValid) + ", not above 95",
                        static_cast<double>(s.TicksValid),
                        95,
                        {}},
                       false));
  all.push_back(invalidTicks(in));
  // A limit of zero or less turns the criterion off: it makes no check at all, not a passed one.
  if (const Duration limit = in.limits.maxLatency; limit.count() > 0) {
    const std::string shown = text::formatDuration(limit);
    // No measured latency passes, since there is nothing to compare. A negative limit would turn
    // huge in the cast, but the condition above rules it out.
    const bool kept =
        in.feed.latencyCount == 0 || in.feed.p99Ns <= static_cast<uint64_t>(limit.count());
    all.push_back(
        judged("tick latency p99 <= " + shown, kept,
               {"max_latency",
                "Tick latency p99 " + formatEvidenceDuration(static_cast<int64_t>(in.feed.p99Ns)) +
                    " above " + shown,
                nsToMs(in.feed.p99Ns),
                nsToMs(limit.count()),
                {}}));
  }
  if (const Duration limit = in.limits.maxGap; limit.count() > 0)
    all.push_back(silence(in, limit));
  if (in.limits.requireFeed) {
    const std::optional<FeedLost>& lost = in.feed.lost;
    Reason failure{"feed_lost", "", std::nullopt, nsToMs(in.limits.period.count()), {}};
    if (lost) {
      failure.text = feedLostText(*lost, in.limits.period.count());
      failure.value = nsToMs(lost->atNs);
    }
    all.push_back(judged("feed lasted the period", !lost, std::move(failure)));
  }
  if (in.limits.minRate)
    all.push_back(minRate(in, *in.limits.minRate));
  if (!in.limits.expectSymbols.empty())
    all.push_back(expectedSymbols(in));
  if (in.limits.maxDropRatio)
    all.push_back(pipelineDrops(probes, *in.limits.maxDropRatio));
  if (const Duration limit = in.limits.maxStorageLag; limit.count() > 0)
    all.push_back(storageLag(in, limit));
  return all;
}

}  // namespace

Verdict decideVerdict(const VerdictInput& in, const PipelineProbes& probes) {
  Verdict v;
  if (in.fatalText) {
    v.outcome = Verdict::Outcome::kError;
    v.reasons.push_back({"fatal_stop", *in.fatalText, std::nullopt, std::nullopt, {}});
  } else {
    v.outcome = Verdict::Outcome::kPass;
  }
  for (Criterion& c : criteria(in, probes)) {
    // The criteria are still built after a fatal stop, so the verdict lists the same checks, but
    // their results are dropped and fatal_stop stays the only reason.
    if (in.fatalText) {
      c.check.state = Check::State::kNotJudged;
    } else if (c.check.state == Check::State::kFailed) {
      v.outcome = Verdict::Outcome::kFail;
      if (c.named)
        v.reasons.push_back(c.check.failure);
    }
    // Has to come after the copy above, for the move takes the check's reason with it.
    v.checks.push_back(std::move(c.check));
  }
  return v;
}

// kError leaves the switch so that the return after it also covers a value outside the
// enumerators.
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
