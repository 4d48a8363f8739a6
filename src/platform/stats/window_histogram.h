#pragma once
// A log-linear histogram (the bucket layout of histogram.h) that keeps counters only where
// values fell: in pages of 2^(SubBits-1) buckets (one power of two of values each), a page
// allocated when a value first falls in it, listed in a table that reaches from the lowest
// to the highest page used. A sample whose values lie close together costs a page or two
// however wide the layout's range, and a value far from the others costs one page more,
// never the buckets between. Empty, it holds nothing (32 bytes). Adding a value on the page
// of the one before is the work of LogLinearHistogram plus one compare. Counters saturate at
// 2^32 - 1. It knows nothing of what it counts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/stats/histogram.h"

namespace mdp::stats {

template <int SubBits, size_t Buckets>
class WindowHistogram {
 public:
  using Layout = LogLinearBuckets<SubBits, Buckets>;
  using Count = uint32_t;
  static constexpr size_t kPageBuckets = Layout::kHalf;
  static constexpr size_t kPages = (Buckets + kPageBuckets - 1) / kPageBuckets;
  static_assert(kPages < 255, "page bounds are 8-bit");

  void add(uint64_t value) {
    const size_t index = Layout::bucketOf(value);
    const size_t page = index / kPageBuckets;
    // Values close together fall on the page of the last one: one compare, no table.
    if (page != hotPage_) [[unlikely]]
      usePage(page);
    Count& c = hot_[index % kPageBuckets];
    if (c != ~Count{0})
      ++c;
    if (value > max_)
      max_ = value;
  }

  uint64_t count() const {
    uint64_t n = 0;
    for (size_t i = 0; i < pageCount_; ++i) {
      if (pages_[i]) {
        for (size_t b = 0; b < kPageBuckets; ++b) n += pages_[i][b];
      }
    }
    return n;
  }
  uint64_t max() const { return max_; }
  // The bytes held beside the object itself: the table and the pages.
  size_t heldBytes() const {
    size_t bytes = pageCount_ * sizeof(std::unique_ptr<Count[]>);
    for (size_t i = 0; i < pageCount_; ++i) bytes += pages_[i] ? kPageBuckets * sizeof(Count) : 0;
    return bytes;
  }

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
    for (size_t i = 0; i < pageCount_; ++i) {
      if (!pages_[i])
        continue;
      for (size_t b = 0; b < kPageBuckets; ++b) {
        seen += pages_[i][b];
        if (seen < rank)
          continue;
        const size_t index = (firstPage_ + i) * kPageBuckets + b;
        if (index == Buckets - 1)
          return static_cast<double>(max_);
        const double mid = (static_cast<double>(Layout::lowerBound(index)) +
                            static_cast<double>(Layout::upperBound(index) - 1)) /
                           2;
        return std::min(mid, static_cast<double>(max_));
      }
    }
    return static_cast<double>(max_);
  }

 private:
  static constexpr uint8_t kNoPage = 255;

  // Makes `page` the hot one: the table grows to reach it, the page is made if it is new.
  [[gnu::noinline]] void usePage(size_t page) {
    if (page - firstPage_ >= pageCount_)
      growTable(page);
    std::unique_ptr<Count[]>& counts = pages_[page - firstPage_];
    if (!counts)
      counts = std::make_unique<Count[]>(kPageBuckets);  // zeroed
    hot_ = counts.get();
    hotPage_ = static_cast<uint8_t>(page);
  }

  // Makes the table reach `page`; the pages it held keep their places.
  [[gnu::noinline]] void growTable(size_t page) {
    const size_t lo = pageCount_ == 0 ? page : std::min<size_t>(firstPage_, page);
    const size_t hi =
        pageCount_ == 0 ? page + 1 : std::max<size_t>(firstPage_ + pageCount_, page + 1);
    auto table = std::make_unique<std::unique_ptr<Count[]>[]>(hi - lo);
    for (size_t i = 0; i < pageCount_; ++i) table[firstPage_ - lo + i] = std::move(pages_[i]);
    pages_ = std::move(table);
    firstPage_ = static_cast<uint8_t>(lo);
    pageCount_ = static_cast<uint8_t>(hi - lo);
  }

  std::unique_ptr<std::unique_ptr<Count[]>[]> pages_;
  Count* hot_ = nullptr;  // the page the last value fell on
  uint64_t max_ = 0;
  uint8_t firstPage_ = 0;  // the layout's page of pages_[0]
  uint8_t pageCount_ = 0;
  uint8_t hotPage_ = kNoPage;
};

}  // namespace mdp::stats
