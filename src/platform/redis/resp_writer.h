#pragma once
// Encodes a command as the server expects it: a RESP array of bulk strings. Pure; the
// client writes the bytes.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace mdp::redis {

// "*<n>\r\n" then "$<len>\r\n<arg>\r\n" for each argument, arguments byte for byte.
std::string encodeCommand(std::span<const std::string_view> args);
std::string encodeCommand(std::initializer_list<std::string_view> args);

}  // namespace mdp::redis
