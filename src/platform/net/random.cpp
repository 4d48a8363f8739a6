/*
 * Fills a buffer from OpenSSL's generator, in chunks because RAND_bytes takes an int length.
 */
#include "platform/net/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>

namespace mdp::net {

Status SystemRandom::fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t chunk = std::min<size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      const unsigned long e = ERR_get_error();
      // Empties this thread's OpenSSL error queue, so a later call does not pick up old entries.
      ERR_clear_error();
      const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
      return Error(std::string("crypto/rand: ") +
                   (reason != nullptr ? reason : "random source failed"));
    }
    done += chunk;
  }
  return Status::success();
}

}  // namespace mdp::net
