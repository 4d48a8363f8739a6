// The duration parser: whatever it accepts must print and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto d = mdp::text::parseDuration(text);
  if (!d)
    return 0;
  const auto back = mdp::text::parseDuration(mdp::text::formatDuration(*d));
  if (!back || *back != *d)
    __builtin_trap();
  return 0;
}
