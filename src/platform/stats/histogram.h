#pragma once
// A fixed-size log-linear histogram of non-negative integer values (HDR style). Values below
// 2^SubBits each have a bucket of their own; above that every power of two is cut into
// 2^(SubBits-1) buckets of equal width, so a bucket is never wider than 2^-(SubBits-1) of
// its lower bound and a quantile read at a bucket's middle is within 2^-SubBits of the true
// value. Values beyond the last bucket are counted in it (the exact maximum is kept apart).
// Adding is a few instructions and never allocates; the whole histogram is one array of
// counters, so it can live inside another record. It knows nothing of what it counts.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace mdp::stats {

// The bucket layout alone: which bucket a value falls in and the values each bucket holds.
// Shared by the histograms that count in it.
template <int SubBits, size_t Buckets>
struct LogLinearBuckets {
  static_assert(SubBits >= 2 && SubBits <= 16);
  static_assert(Buckets > (size_t{1} << SubBits));

  static constexpr uint64_t kHalf = uint64_t{1} << (SubBits - 1);
  static constexpr size_t kBuckets = Buckets;

  // The bucket of `value`.
  static constexpr size_t bucketOf(uint64_t value) {
    // Below 2^SubBits the shift is 0 and the value is its own index.
    const int msb = 63 - std::countl_zero(value | 1);
    const int shift = msb < SubBits ? 0 : msb - (SubBits - 1);
    const size_t index = static_cast<size_t>(shift) * kHalf + static_cast<size_t>(value >> shift);
    return index < Buckets ? index : Buckets - 1;
  }
  // The smallest value of a bucket, and the first value after it.
  static constexpr uint64_t lowerBound(size_t index) {
    if (index < (size_t{1} << SubBits))
      return index;
    const uint64_t shift = index / kHalf - 1;
    const uint64_t mantissa = index % kHalf + kHalf;
    return mantissa << shift;
  }
  static constexpr uint64_t upperBound(size_t index) {
    if (index < (size_t{1} << SubBits))
      return index + 1;
    return lowerBound(index) + (uint64_t{1} << (index / kHalf - 1));
  }
  // The largest value that still has a bucket of its own rather than the last one.
  static constexpr uint64_t kRangeEnd = lowerBound(Buckets - 1);
};

template <int SubBits, size_t Buckets, class Count = uint64_t>
class LogLinearHistogram : public LogLinearBuckets<SubBits, Buckets> {
  using Layout = LogLinearBuckets<SubBits, Buckets>;

 public:
  using Layout::bucketOf;
  using Layout::kBuckets;
  using Layout::lowerBound;
  using Layout::upperBound;

  void add(uint64_t value) {
    Count& c = counts_[bucketOf(value)];
    if constexpr (sizeof(Count) < sizeof(uint64_t)) {
      if (c != static_cast<Count>(~Count{0}))
        ++c;
    } else {
      ++c;  // 2^64 values are beyond any run
    }
    if (value > max_)
      max_ = value;
  }

  // The total of the counters (saturated counters included as they stand).
  uint64_t count() const {
    uint64_t n = 0;
    for (Count c : counts_) n += c;
    return n;
  }
  uint64_t max() const { return max_; }
  // The counter of bucket `index` (< kBuckets).
  uint64_t countAt(size_t index) const { return counts_[index]; }

  // The value at quantile `q` (0 < q <= 1): the middle of the bucket holding the
  // ceil(q * count)-th smallest value, never above the exact maximum; a value in the last
  // bucket reads as the maximum. 0 when empty.
  uint64_t quantile(double q) const {
    const uint64_t n = count();
    if (n == 0)
      return 0;
    double wanted = q * static_cast<double>(n);
    uint64_t rank = static_cast<uint64_t>(wanted);
    if (static_cast<double>(rank) < wanted)
      ++rank;
    if (rank < 1)
      rank = 1;
    uint64_t seen = 0;
    for (size_t i = 0; i < Buckets; ++i) {
      seen += counts_[i];
      if (seen >= rank) {
        if (i == Buckets - 1)
          return max_;
        const uint64_t lo = lowerBound(i);
        const uint64_t mid = lo + (upperBound(i) - 1 - lo) / 2;
        return mid < max_ ? mid : max_;
      }
    }
    return max_;
  }

 private:
  std::array<Count, Buckets> counts_{};
  uint64_t max_ = 0;
};

}  // namespace mdp::stats
