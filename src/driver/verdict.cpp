/*
 * Applies fixed thresholds to the tick counters, then puts the headline before the collected
 * reasons.
 */
#include "driver/verdict.h"

namespace mdp::driver {

Verdict decideVerdict(int64_t received, int64_t valid, int64_t invalid) {
  Verdict v;
  // The reasons below cover every failure as long as valid + invalid equals received: 101 received
  // with 5 invalid leaves 96 valid.
  v.passed = received > 100 && valid > 95 && invalid <= 5;
  if (v.passed)
    return v;
  if (received <= 100)
    v.reasons.emplace_back("  Reason: Insufficient data received");
  if (invalid > 5)
    v.reasons.emplace_back("  Reason: Too many invalid ticks");
  return v;
}

std::vector<std::string> verdictLines(const Verdict& verdict) {
  if (verdict.passed)
    return {"\u2713 TEST PASSED"};
  std::vector<std::string> lines{"\u2717 TEST FAILED"};
  lines.insert(lines.end(), verdict.reasons.begin(), verdict.reasons.end());
  return lines;
}

}  // namespace mdp::driver
