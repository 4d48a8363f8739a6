#pragma once
// A random source with known bytes, for the unit tests (test-only: no library of the tool
// links this).

#include <cstdint>
#include <span>

#include "platform/net/random.h"

namespace mdp::net::testing {

// Fills with 0xA0, 0xA1, 0xA2, ... from the start of each request, so a WebSocket client's
// first mask is A0 A1 A2 A3; with `fail`, every request fails as a source without entropy.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(bool fail = false) : fail_(fail) {}
  Status fill(std::span<uint8_t> out) override {
    if (fail_)
      return Error("crypto/rand: no entropy");
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    return Status::success();
  }

 private:
  bool fail_;
};

}  // namespace mdp::net::testing
