#pragma once
// The -redis value as the tool checks and shows it, before any client is made: an address
// as it is, or a redis:// or rediss:// URL whose password never shows. No I/O.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::storage {

// The address as the banner and every message show it: a URL's password as "***".
std::string shownRedisAddress(std::string_view address);

// Success when the address can be used; for a URL that cannot, the reason alone, with no
// part of the password in it ("invalid database \"x\"").
Status checkRedisAddress(std::string_view address);

}  // namespace mdp::storage
