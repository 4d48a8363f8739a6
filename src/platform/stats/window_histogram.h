#pragma once
// A log-linear histogram (the bucket layout of histogram.h) that keeps counters only for the
// window of buckets from the lowest to the highest one used, so a sample whose values lie
// close together costs a few dozen counters however wide the layout's range. Empty, it holds
// no counters at all (24 bytes); the window is allocated at the first value and grown, with
// some room to spare, when a value falls outside it. Adding a value inside the window is the
// same work as in LogLinearHistogram. Counters saturate at 2^32 - 1. It knows nothing of what
// it counts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/stats/histogram.h"

namespace mdp::stats {

template <int SubBits, size_t Buckets>
class WindowHistogram {
  static_assert(Buckets <= 65'535, "window bounds are 16-bit");

 public:
  using Layout = LogLinearBuckets<SubBits, Buckets>;
  using Count = uint32_t;

  void add(uint64_t value) {
    const size_t index = Layout::bucketOf(value);
    // One unsigned compare tells both "below the window" and "above it".
    const size_t offset = index - first_;
    if (offset >= size_) [[unlikely]] {
      grow(index);
      addAt(index - first_);
    } else {
      addAt(offset);
    }
    if (value > max_)
      max_ = value;
  }

  uint64_t count() const {
    uint64_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += counts_[i];
    return n;
  }
  uint64_t max() const { return max_; }
  // The counters held now, 0 while empty: the memory the window takes is 4 bytes each.
  size_t windowSize() const { return size_; }

  // The value at quantile `q` (0 < q <= 1): the middle of the bucket holding the
  // ceil(q * count)-th smallest value, (lowest + highest value of the bucket) / 2, never above
  // the exact maximum; a value in the layout's last bucket reads as the maximum. 0 when empty.
  double quantile(double q) const {
    const uint64_t n = count();
    if (n == 0)
      return 0;
    const double wanted = q * static_cast<double>(n);
    uint64_t rank = static_cast<uint64_t>(wanted);
    if (static_cast<double>(rank) < wanted)
      ++rank;
    rank = std::max<uint64_t>(rank, 1);
    uint64_t seen = 0;
    for (size_t i = 0; i < size_; ++i) {
      seen += counts_[i];
      if (seen < rank)
        continue;
      const size_t index = first_ + i;
      if (index == Buckets - 1)
        break;
      const double mid = (static_cast<double>(Layout::lowerBound(index)) +
                          static_cast<double>(Layout::upperBound(index) - 1)) /
                         2;
      return std::min(mid, static_cast<double>(max_));
    }
    return static_cast<double>(max_);
  }

 private:
  void addAt(size_t offset) {
    if (counts_[offset] != ~Count{0})
      ++counts_[offset];
  }

  // Makes the window reach `index`, with room for a quarter more on the side it grew (at
  // least 8 buckets), within the layout.
  [[gnu::noinline]] void grow(size_t index) {
    size_t lo = first_;
    size_t hi = first_ + size_;  // one past the last
    const size_t room = std::max<size_t>(8, size_ / 4);
    if (size_ == 0) {
      lo = index > room / 2 ? index - room / 2 : 0;
      hi = index + room / 2;
    } else if (index < lo) {
      lo = index > room ? index - room : 0;
    } else {
      hi = index + room;
    }
    hi = std::min(hi, Buckets);
    auto counts = std::make_unique<Count[]>(hi - lo);  // zeroed
    if (size_ > 0)
      std::memcpy(counts.get() + (first_ - lo), counts_.get(), size_ * sizeof(Count));
    counts_ = std::move(counts);
    first_ = static_cast<uint16_t>(lo);
    size_ = static_cast<uint16_t>(hi - lo);
  }

  std::unique_ptr<Count[]> counts_;
  uint64_t max_ = 0;
  uint16_t first_ = 0;  // the layout's index of counts_[0]
  uint16_t size_ = 0;
};

}  // namespace mdp::stats
