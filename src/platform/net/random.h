#pragma once
// Sources of random bytes. Code that needs randomness (WebSocket keys and frame masks)
// takes a RandomSource, so tests can hand it fixed bytes and check exact output.

#include <cstdint>
#include <span>

#include "platform/base/result.h"

namespace mdp::net {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely. Returns an Error when the source cannot deliver.
  virtual Status fill(std::span<uint8_t> out) = 0;
};

// The system's cryptographic random source (OpenSSL's RAND_bytes).
class SystemRandom final : public RandomSource {
 public:
  Status fill(std::span<uint8_t> out) override;
};

}  // namespace mdp::net
