#pragma once
// The client's rules for a failed command attempt: whether it is tried again, how long
// to pause first, and whether the connection it used may serve the next command. Pure
// functions; the random draw comes from the caller.

#include <cstdint>
#include <functional>

#include "platform/base/clock.h"
#include "platform/base/error.h"

namespace mdp::redis {

inline constexpr int kMaxRetries = 3;
inline constexpr Duration kMinRetryBackoff = std::chrono::milliseconds(8);
inline constexpr Duration kMaxRetryBackoff = std::chrono::milliseconds(512);

// Returns a number drawn uniformly from [0, bound). Requires: bound > 0.
using RandomBelow = std::function<uint64_t(uint64_t bound)>;

// Whether an attempt that failed with `error` is tried again. Retried: the server closing
// the stream (kEof), network failures other than a time limit (kNetwork), a time limit
// when `timeoutRetryable` (sending the command or reading its reply, not opening or
// setting up the connection), and server error replies (kServerReply, text without the
// "-") beginning with "LOADING ", "READONLY ", "MASTERDOWN ", "CLUSTERDOWN ", "TRYAGAIN "
// or equal to "ERR max number of clients reached".
bool shouldRetry(const Error& error, bool timeoutRetryable);

// The pause before retry `retry` (1, 2, 3): 8 ms plus a uniform draw below 8 ms × 2^retry,
// at most 512 ms.
Duration retryBackoff(int retry, const RandomBelow& random);

// Whether the connection that an attempt failed on stays usable: only after a server
// error reply, and not after one beginning with "READONLY ".
bool keepsConnection(const Error& error);

}  // namespace mdp::redis
