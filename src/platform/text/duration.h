#pragma once
// The duration text form: parsing ("1h30m", "1.5s", "-5s", "0") and printing
// ("1m30s", "1.5µs", "0s"), exact to the nanosecond over the signed 64-bit range.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/clock.h"

namespace mdp::text {

// Parses an optional sign, then "0" alone or one or more terms of a decimal number and a
// unit (ns, us, µs, μs, ms, s, m, h). Returns std::nullopt for anything else, including
// blanks, a number without a unit, the empty text and totals beyond the 64-bit range.
std::optional<Duration> parseDuration(std::string_view text);

// 0s; 500ns; 1.5µs; 1.234567ms; 30s, 1m30s, 1h0m0s, 2h3m4.5s; "-" before a negative one.
std::string formatDuration(Duration d);

}  // namespace mdp::text
