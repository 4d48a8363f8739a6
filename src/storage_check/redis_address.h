#pragma once
// The -redis value as the tool checks and shows it, before any client is made: an address
// as it is, or a redis:// or rediss:// URL whose password never shows. No I/O.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace mdp::storage {

// The address as the banner and every message show it: a URL's password as "***".
std::string shownRedisAddress(std::string_view address);

// Success when the address can be used; for a URL that cannot, the reason alone, with no
// part of the password in it ("invalid database \"x\"").
Status checkRedisAddress(std::string_view address);

// What a Redis failure adds to its text when it looks like the wrong scheme for the server.
inline constexpr std::string_view kSchemeHint =
    " (is the server plain or TLS? use redis:// or rediss://)";

// Whether `error`, met on the way to the server of `address`, looks like a scheme mismatch:
// for a plain address, a connection reset or a first reply byte that opens a TLS record; for
// rediss://, nothing received (a time-out, the connection closed) or a first byte that is not
// a TLS record (the handshake's "wrong version number" and its kin).
bool looksLikeSchemeMismatch(std::string_view address, const Error& error);

}  // namespace mdp::storage
