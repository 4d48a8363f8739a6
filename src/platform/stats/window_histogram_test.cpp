#include "platform/stats/window_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/stats/histogram.h"

namespace mdp::stats {
namespace {

using Window = WindowHistogram<6, 768>;
using Dense = LogLinearHistogram<6, 768>;

// The window answers what the full array of counters answers, whichever way it grows (the
// values come first in a narrow band, then far below it, then far above it).
TEST(WindowHistogramTest, ReadsLikeTheFullHistogramAsItsWindowGrows) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(0, 1);
  Window w;
  Dense d;
  const auto both = [&](uint64_t v) {
    w.add(v);
    d.add(v);
  };
  for (int i = 0; i < 1000; ++i) both(40 + static_cast<uint64_t>(20 * exponent(rng)));
  const size_t narrow = w.heldBytes();
  EXPECT_LE(narrow, 2 * (8 + 32 * 4u));
  for (int i = 0; i < 1000; ++i) both(static_cast<uint64_t>(std::exp(3 * exponent(rng))));
  for (int i = 0; i < 1000; ++i) both(static_cast<uint64_t>(std::exp(12 + 8 * exponent(rng))));
  both(uint64_t{1} << 40);  // beyond the layout's range: the last bucket
  EXPECT_GT(w.heldBytes(), narrow);
  EXPECT_LE(w.heldBytes(), 24 * (8 + 32 * 4u));
  EXPECT_EQ(w.count(), d.count());
  EXPECT_EQ(w.max(), d.max());
  for (double q : {0.001, 0.1, 0.3, 0.5, 0.7, 0.9, 0.999}) {
    const size_t i = Dense::bucketOf(d.quantile(q));
    const double mid = i == Dense::kBuckets - 1 ? static_cast<double>(d.max())
                                                : (static_cast<double>(Dense::lowerBound(i)) +
                                                   static_cast<double>(Dense::upperBound(i) - 1)) /
                                                      2;
    EXPECT_EQ(w.quantile(q), mid) << q;
  }
  EXPECT_EQ(w.quantile(1.0), static_cast<double>(uint64_t{1} << 40));
}

TEST(WindowHistogramTest, EmptyHoldsNoCountersAndReadsZero) {
  Window w;
  EXPECT_EQ(w.heldBytes(), 0u);
  EXPECT_EQ(w.count(), 0u);
  EXPECT_EQ(w.quantile(0.5), 0.0);
  EXPECT_LE(sizeof(Window), 32u);
  w.add(0);
  EXPECT_EQ(w.count(), 1u);
  EXPECT_EQ(w.quantile(0.5), 0.0);
}

TEST(WindowHistogramTest, TheMiddleOfAWideBucketIsCappedAtTheMaximum) {
  Window w;
  w.add(993);  // bucket [992, 1008), its middle 999.5
  EXPECT_EQ(w.quantile(0.5), 993.0);
  w.add(1006);
  EXPECT_EQ(w.quantile(1.0), 999.5);
}

// Two values far apart take a page each and a table between them, not the buckets between.
TEST(WindowHistogramTest, ValuesFarApartTakeAPageEach) {
  Window w;
  w.add(100);                // bucket 82 = [100, 102), on page 2
  w.add(uint64_t{1} << 40);  // the layout's last page, 23
  EXPECT_EQ(w.heldBytes(), (Window::kPages - 2) * 8 + 2 * 32 * 4u);
  EXPECT_EQ(w.quantile(0.5), 100.5);
  EXPECT_EQ(w.quantile(1.0), static_cast<double>(uint64_t{1} << 40));
}

}  // namespace
}  // namespace mdp::stats
