#include "platform/stats/slot_series.h"

#include <gtest/gtest.h>

#include <numeric>

namespace mdp::stats {
namespace {

using Series = SlotSeries<2>;
using P = Series::Point;

constexpr int64_t kS = 1'000'000'000;

TEST(SlotSeriesTest, CountsEachKindInTheSlotOfItsTimeWithEmptySlotsBetween) {
  Series s(100 * kS, kS, 10);
  s.add(100 * kS, 0);
  s.add(100 * kS + kS - 1, 1);
  s.add(101 * kS, 0);
  s.add(104 * kS + 5, 0);  // slots 2 and 3 stay empty: the feed stalled
  s.add(99 * kS, 1);       // a clock step back counts in the current slot
  s.finish(105 * kS);      // exactly at a boundary: no partial slot after it
  EXPECT_EQ(s.points(), (std::vector<P>{{1, 1}, {1, 0}, {0, 0}, {0, 0}, {1, 1}}));
  EXPECT_EQ(s.slotNs(), kS);
}

TEST(SlotSeriesTest, FinishCoversThePeriodEvenWithoutEvents) {
  for (const auto& [end, points] :
       {std::pair{int64_t{1}, size_t{1}}, std::pair{kS, size_t{1}}, std::pair{kS + 1, size_t{2}},
        std::pair{3 * kS + 7, size_t{4}}}) {
    Series s(0, kS, 100);
    s.finish(end);
    EXPECT_EQ(s.points().size(), points) << end;
  }
}

TEST(SlotSeriesTest, HalvesTheResolutionInsteadOfPassingTheCap) {
  // One event of each kind per second for 25 s with a cap of 8 points: 8 s slots.
  for (int64_t end : {int64_t{25}, int64_t{8}, int64_t{9}, int64_t{17}}) {
    Series s(0, kS, 8);
    for (int64_t t = 0; t < end; ++t) {
      s.add(t * kS, 0);
      s.add(t * kS + kS / 2, 1);
      ASSERT_LE(s.points().size(), 8u);
    }
    s.finish(end * kS);
    ASSERT_LE(s.points().size(), 8u) << end;
    uint64_t valid = 0;
    for (size_t i = 0; i < s.points().size(); ++i) {
      const P& p = s.points()[i];
      valid += p[0];
      EXPECT_EQ(p[0], p[1]);
      if (i + 1 < s.points().size()) {  // every slot but the last is full
        EXPECT_EQ(p[0], static_cast<uint64_t>(s.slotNs() / kS)) << end << " at " << i;
      }
    }
    EXPECT_EQ(valid, static_cast<uint64_t>(end)) << end;
    EXPECT_EQ(s.points().size(), static_cast<size_t>((end * kS + s.slotNs() - 1) / s.slotNs()))
        << end;
  }
}

TEST(SlotSeriesTest, AJumpFarAheadHalvesUntilItFitsWithoutFillingEveryEmptySlot) {
  Series s(0, kS, 16);
  s.add(0, 0);
  s.add(int64_t{1} << 60, 1);  // decades later: a clock step
  s.finish((int64_t{1} << 60) + 1);
  ASSERT_LE(s.points().size(), 16u);
  EXPECT_EQ(s.points().front()[0], 1u);
  EXPECT_EQ(s.points().back()[1], 1u);
}

}  // namespace
}  // namespace mdp::stats
