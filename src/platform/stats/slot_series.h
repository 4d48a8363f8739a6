#pragma once
// Counts of events in fixed-width time slots from a start time on: one point per slot, each
// holding N counters (say, good and bad events). When the series would grow past its cap,
// each two neighbouring points are merged and the slots double in width, so a run of any
// length keeps at most `cap` points. While the time stays within the current slot, adding
// an event is one compare and one increment. Times are plain nanosecond counts from any one
// clock; a time before the current slot counts in it. It knows nothing of what it counts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdp::stats {

template <size_t N>
class SlotSeries {
 public:
  using Point = std::array<uint64_t, N>;

  // Requires: slotNs > 0, cap >= 2.
  SlotSeries(int64_t startNs, int64_t slotNs, size_t cap)
      : startNs_(startNs), slotNs_(slotNs), cap_(cap), slotEndNs_(startNs + slotNs) {}
  SlotSeries() : SlotSeries(0, 1, 2) {}

  // Counts one event of kind `which` (< N) at `timeNs`.
  void add(int64_t timeNs, size_t which) {
    if (timeNs >= slotEndNs_) [[unlikely]]
      moveTo(timeNs);
    ++current_[which];
  }

  // Ends the series at `endNs`: the points then cover every slot from the start up to the
  // one holding the last nanosecond before `endNs`, empty slots included. Nothing may be
  // added afterwards.
  void finish(int64_t endNs) {
    if (endNs - 1 >= slotEndNs_)
      moveTo(endNs - 1);
    points_.push_back(current_);
    current_ = {};
  }

  // The finished points, oldest first, and the width each one covers.
  const std::vector<Point>& points() const { return points_; }
  int64_t slotNs() const { return slotNs_; }

 private:
  // Closes the current slot and opens the one holding `timeNs`, with empty points for the
  // slots between; halves the resolution while that slot's index would reach the cap.
  void moveTo(int64_t timeNs) {
    points_.push_back(current_);
    current_ = {};
    size_t index = indexOf(timeNs);
    while (index >= cap_) {
      halve();
      index = indexOf(timeNs);
    }
    if (index < points_.size()) {  // merged into the last point: continue counting there
      current_ = points_.back();
      points_.pop_back();
    } else {
      points_.resize(index, Point{});
    }
    slotEndNs_ = startNs_ + static_cast<int64_t>(index + 1) * slotNs_;
  }

  size_t indexOf(int64_t timeNs) const {
    return static_cast<size_t>(static_cast<uint64_t>(timeNs - startNs_) /
                               static_cast<uint64_t>(slotNs_));
  }

  void halve() {
    const size_t merged = (points_.size() + 1) / 2;
    for (size_t i = 0; i < merged; ++i) {
      Point p = points_[2 * i];
      if (2 * i + 1 < points_.size()) {
        for (size_t k = 0; k < N; ++k) p[k] += points_[2 * i + 1][k];
      }
      points_[i] = p;
    }
    points_.resize(merged);
    slotNs_ *= 2;
  }

  int64_t startNs_;
  int64_t slotNs_;
  size_t cap_;
  int64_t slotEndNs_;
  Point current_{};
  std::vector<Point> points_;
};

}  // namespace mdp::stats
