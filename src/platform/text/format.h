#pragma once
// Text forms of numbers, quoted strings and local times, exactly as the console shows
// them. Pure functions: no locale, no global state.

#include <cstdint>
#include <string>
#include <string_view>

namespace mdp::text {

// Fixed notation with exactly `decimals` digits after the point (none and no point for 0):
// the exact binary value rounded to nearest, ties to even; "-0" kept for negative values
// that round to zero; "NaN", "+Inf", "-Inf".
std::string formatFixed(double value, int decimals);

// The shortest decimal that reads back to the same double: plain notation when the
// decimal exponent of the first significant digit is in [-4, 6), else scientific with a
// signed exponent of at least two digits (1e-05, 2.5e+06). "0", "-0", "NaN", "+Inf", "-Inf".
std::string formatShortest(double value);

// Double-quoted text: a backslash before '"' and '\\'; \a \b \f \n \r \t \v; \xNN for a
// byte that is not valid UTF-8; \uNNNN or \UNNNNNNNN for other non-printable code points;
// printable characters, non-ASCII ones included, as they are.
std::string quote(std::string_view s);

// "YYYY/MM/DD HH:MM:SS" in the machine's local time zone, for a wall-clock reading.
std::string formatLocalDateTime(int64_t wallNs);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC (RFC 3339 and ISO 8601), milliseconds rounded down.
std::string formatUtcTimestamp(int64_t wallNs);

}  // namespace mdp::text
