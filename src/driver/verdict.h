#pragma once
// The run's verdict, decided from the three counters alone.

#include <cstdint>
#include <string>
#include <vector>

namespace mdp::driver {

struct Verdict {
  bool passed = false;
  std::vector<std::string> reasons;  // each a whole line, in order; empty when passed
};

// PASS needs more than 100 ticks received, more than 95 valid and at most 5 invalid.
// Every FAIL names at least one reason: too little data (100 or fewer received) and/or
// too many invalid ticks (more than 5).
Verdict decideVerdict(int64_t received, int64_t valid, int64_t invalid);

// The verdict's lines: "✓ TEST PASSED", or "✗ TEST FAILED" followed by its reasons.
std::vector<std::string> verdictLines(const Verdict& verdict);

}  // namespace mdp::driver
