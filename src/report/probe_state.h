#pragma once
// What the long-running probe keeps across its runs: the counters and the cumulative tick
// latency histogram of /metrics, and the list of the last runs that its front page shows.
// Fed one finished run at a time; holds nothing of a run once it has been added.

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "report/run_record.h"
#include "report/verdict.h"

namespace mdp::report {

// The bucket bounds of mdp_e2e_tick_latency_seconds, in nanoseconds (+Inf beyond).
inline constexpr std::array<uint64_t, 16> kLatencyBucketsNs = {
    500'000,       1'000'000,      2'500'000,      5'000'000,     10'000'000,    25'000'000,
    50'000'000,    100'000'000,    250'000'000,    500'000'000,   1'000'000'000, 2'500'000'000,
    5'000'000'000, 10'000'000'000, 30'000'000'000, 60'000'000'000};

class ProbeTotals {
 public:
  void add(const FinishedRun& run);
  // The counters, every series from the start at 0, the histogram and the last success's
  // time, in the text format.
  void render(std::string& out) const;

 private:
  std::array<int64_t, 3> runs_{};  // by Verdict::Outcome
  int64_t ticksValid_ = 0;
  int64_t ticksInvalid_ = 0;
  std::array<int64_t, kReasonCodes.size()> failures_{};
  std::array<int64_t, kStageCount> fatalStops_{};
  int64_t clockAhead_ = 0;
  // Ticks per bucket, each counted once (the text shows them cumulated); the last: +Inf.
  std::array<uint64_t, kLatencyBucketsNs.size() + 1> latency_{};
  uint64_t latencySumNs_ = 0;
  int64_t lastSuccessWallNs_ = 0;
};

// The last 50 runs: their start, verdict and reasons, as an HTML page.
class RunHistory {
 public:
  static constexpr size_t kKept = 50;
  void add(const FinishedRun& run);
  std::string page() const;

 private:
  struct Entry {
    int64_t startedWallNs = 0;
    std::string_view verdict;
    std::string reasons;  // "; " between them
  };
  std::deque<Entry> entries_;  // newest first
};

}  // namespace mdp::report
