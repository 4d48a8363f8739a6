#pragma once
// The time units as nanosecond counts, and nanoseconds read as milliseconds or seconds.

#include <cstdint>

namespace mdp {

inline constexpr int64_t kNsPerUs = 1'000;
inline constexpr int64_t kNsPerMs = 1'000'000;
inline constexpr int64_t kNsPerSecond = 1'000'000'000;

// `ns` in milliseconds or seconds, as a double (the nearest to the exact quotient).
template <class Int>
constexpr double nsToMs(Int ns) {
  return static_cast<double>(ns) / static_cast<double>(kNsPerMs);
}
template <class Int>
constexpr double nsToSeconds(Int ns) {
  return static_cast<double>(ns) / static_cast<double>(kNsPerSecond);
}

}  // namespace mdp
