#pragma once
// What every report renderer has in common: where its text goes. A renderer appends to
// `out` and hands `out` to `spill` (then clears it) whenever it has grown large, so a
// report of many symbols is never held whole; what is left in `out` at the end is the rest.

#include <functional>
#include <string>
#include <string_view>

#include "report/run_record.h"

namespace mdp::report {

using TextSink = std::function<void(std::string_view)>;
using Renderer = void (*)(const FinishedRun& run, std::string& out, const TextSink& spill);

// Hands `out` on once it is large.
inline void spillIfLarge(std::string& out, const TextSink& spill) {
  constexpr size_t kSpillBytes = 1 << 16;
  if (out.size() >= kSpillBytes) {
    spill(out);
    out.clear();
  }
}

}  // namespace mdp::report
