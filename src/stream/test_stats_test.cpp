#include "stream/test_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace mdp::stream {
namespace {

// A symbol's latency quantiles against the exact order statistics of known samples, each
// band spread log-uniformly over its range: within 3 % or 10 µs, whichever is larger, from
// 10 µs to an hour. Records the worst error seen and the bytes the record took.
TEST(SymbolLatencyTest, QuantilesAreWithinThreePercentOrTenMicroseconds) {
  struct Band {
    double lowNs, highNs;
  };
  std::mt19937_64 rng(5);
  double worstRelative = 0;
  double worstAbsoluteNs = 0;
  for (const Band band :
       {Band{1e4, 3.6e12}, Band{1e4, 1e6}, Band{2e5, 2e6}, Band{1e9, 3.6e12}, Band{3e5, 3.1e5}}) {
    std::uniform_real_distribution<double> exponent(std::log(band.lowNs), std::log(band.highNs));
    std::vector<uint64_t> sample(50'000);
    SymbolLatency latency;
    for (uint64_t& v : sample) {
      v = static_cast<uint64_t>(std::exp(exponent(rng)));
      latency.add(v);
    }
    std::sort(sample.begin(), sample.end());
    ASSERT_EQ(latency.count(), sample.size());
    for (double q : {0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999, 1.0}) {
      const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sample.size())));
      const double exact = static_cast<double>(sample[rank - 1]);
      const double error = std::abs(latency.quantileNs(q) - exact);
      EXPECT_LE(error, std::max(0.03 * exact, 10'000.0)) << "q " << q << " of " << band.lowNs;
      if (exact < 333'333)
        worstAbsoluteNs = std::max(worstAbsoluteNs, error);
      else
        worstRelative = std::max(worstRelative, error / exact);
    }
    EXPECT_LE(std::abs(latency.maxNs() - static_cast<double>(sample.back())), 10'000.0);
  }
  RecordProperty("worst_relative_error_from_333us", std::to_string(worstRelative));
  RecordProperty("worst_error_below_333us_ns", std::to_string(worstAbsoluteNs));
}

// The record's size: nothing until a latency comes, then a page for each power of two its
// latencies reach.
TEST(SymbolLatencyTest, TakesBytesOnlyForTheBucketsItsLatenciesSpan) {
  SymbolLatency latency;
  EXPECT_EQ(latency.bytes(), 32u);
  latency.add(740'000);
  EXPECT_LE(latency.bytes(), 32u + 8 + 32 * 4);
  for (uint64_t ns = 100'000; ns <= 2'000'000; ns += 1'000) latency.add(ns);
  RecordProperty("bytes_0.1_to_2ms", std::to_string(latency.bytes()));
  EXPECT_LE(latency.bytes(), 32u + 6 * (8 + 32 * 4));
}

}  // namespace
}  // namespace mdp::stream
