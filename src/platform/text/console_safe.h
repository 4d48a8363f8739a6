#pragma once
// Console-safe text: bytes that came from outside (a feed's symbol, a backend's text) made
// fit to print on a terminal line. Control bytes below 0x20, DEL (0x7F), the C1 controls
// U+0080 to U+009F and every byte that is not part of valid UTF-8 are written as escapes
// ("\n", "\r", "\t", else "\xNN" with two lowercase hex digits, one per byte), and so are
// the characters that reorder or break a line: U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069, U+2028 and U+2029 ("\u202e", four lowercase hex digits); everything
// else, other non-ASCII characters and the backslash included, is written unchanged. So an
// ordinary symbol prints exactly as it is, and no outside text can end the line or send
// the terminal a control sequence. It does not quote, and the result is meant for people
// and line-oriented logs, not for reading back.

#include <string>
#include <string_view>

namespace mdp::text {

// The console-safe form of `bytes`.
std::string consoleSafe(std::string_view bytes);

// Appends the console-safe form of `bytes` to `out`.
void appendConsoleSafe(std::string& out, std::string_view bytes);

}  // namespace mdp::text
