#include "platform/stats/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace mdp::stats {
namespace {

// Nanoseconds up to a little over an hour, at 1 % worst-case error.
using Fine = LogLinearHistogram<7, 2369>;
using Coarse = LogLinearHistogram<4, 120, uint32_t>;

TEST(LogLinearHistogramTest, EveryValueLiesInItsBucketAndBucketsTileTheRange) {
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 129ull, 255ull, 256ull, 1000ull, 999'999ull,
                     1'000'000ull, 3'600'000'000ull, (1ull << 32) - 1}) {
    const size_t i = Fine::bucketOf(v);
    EXPECT_LE(Fine::lowerBound(i), v) << v;
    EXPECT_LT(v, Fine::upperBound(i)) << v;
  }
  for (size_t i = 0; i + 1 < 2369; ++i)
    ASSERT_EQ(Fine::upperBound(i), Fine::lowerBound(i + 1)) << i;
  EXPECT_GE(Fine::kRangeEnd, 3'600'000'000'000ull);  // one hour has a bucket of its own
}

TEST(LogLinearHistogramTest, QuantilesOfARecordedSampleAreWithinOnePercent) {
  // Latencies spread log-uniformly from 1 ms to 1 h, in nanoseconds, against the exact
  // order statistics of the same sample.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(std::log(1e6), std::log(3.6e12));
  std::vector<uint64_t> sample(200'000);
  Fine h;
  for (uint64_t& v : sample) {
    v = static_cast<uint64_t>(std::exp(exponent(rng)));
    h.add(v);
  }
  std::sort(sample.begin(), sample.end());
  EXPECT_EQ(h.count(), sample.size());
  EXPECT_EQ(h.max(), sample.back());
  double worst = 0;
  for (double q : {0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999, 1.0}) {
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sample.size())));
    const double exact = static_cast<double>(sample[rank - 1]);
    const double error = std::abs(static_cast<double>(h.quantile(q)) - exact) / exact;
    worst = std::max(worst, error);
    EXPECT_LE(error, 0.01) << "q " << q;
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(LogLinearHistogramTest, ValuesBeyondTheRangeReadAsTheMaximum) {
  Coarse h;
  EXPECT_EQ(h.quantile(0.5), 0u);  // empty
  h.add(3);
  h.add(5);
  h.add(1'000'000);  // beyond the last bucket's start
  EXPECT_EQ(h.quantile(0.5), 5u);
  EXPECT_EQ(h.quantile(1.0), 1'000'000u);
  EXPECT_EQ(h.max(), 1'000'000u);
  EXPECT_LE(sizeof(Coarse), 512u);
}

TEST(LogLinearHistogramTest, ASaturatedCounterStaysAtItsMaximum) {
  LogLinearHistogram<2, 8, uint8_t> h;
  for (int i = 0; i < 300; ++i) h.add(1);
  EXPECT_EQ(h.count(), 255u);
  EXPECT_EQ(h.quantile(1.0), 1u);
}

}  // namespace
}  // namespace mdp::stats
