/*
 * Builds a command in one string, with lengths counted in bytes so arguments need no escaping.
 */
#include "platform/redis/resp_writer.h"

namespace mdp::redis {

std::string encodeCommand(std::span<const std::string_view> args) {
  std::string out;
  // Sixteen spare bytes per argument cover "$", the length digits and two CRLFs, limiting
  // regrowth.
  size_t size = 16;
  for (std::string_view a : args) {
    size += a.size() + 16;
  }
  out.reserve(size);
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (std::string_view a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out.append(a);
    out += "\r\n";
  }
  return out;
}

std::string encodeCommand(std::initializer_list<std::string_view> args) {
  return encodeCommand(std::span<const std::string_view>(args.begin(), args.size()));
}

}  // namespace mdp::redis
