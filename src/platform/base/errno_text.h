#pragma once
// The words for a system error number (errno), in the two spellings the tool's texts use:
// as the C library writes them ("No such file or directory"), which the file errors show,
// and starting in lower case ("connection refused"), which the network errors show after
// the operation ("connect: connection refused"). Thread-safe: name lookups call it on
// their own thread.

#include <string>

namespace mdp {

// The C library's text for `err` ("Connection refused", "Unknown error 99999").
std::string errnoText(int err);

// errnoText with its first letter in lower case ("connection refused"), unless the first
// word is written in capitals ("RFS specific error" stays as it is).
std::string errnoTextLower(int err);

}  // namespace mdp
