#pragma once
// The run's counters, filled by the collection loop and read by the results report.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/clock.h"

namespace mdp::stream {

// Hashes string and string_view alike, so the hot path finds a symbol's counter
// without building a std::string.
struct SymbolHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using SymbolCounts = std::unordered_map<std::string, int64_t, SymbolHash, std::equal_to<>>;

// Invariant: TicksReceived == TicksValid + TicksInvalid == the sum of Symbols' counts.
struct TestStats {
  int64_t TicksReceived = 0;
  int64_t TicksValid = 0;
  int64_t TicksInvalid = 0;
  SymbolCounts Symbols;  // every counted tick under its symbol, the empty one included
  Instant StartTime;
  Instant EndTime;
};

}  // namespace mdp::stream
