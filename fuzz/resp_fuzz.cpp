// The RESP reply reader over an arbitrary byte stream from the server. The first input
// byte chooses the reader's limits (the tool's defaults, or small ones so that the limits
// themselves are reached) and the way the stream is cut; the rest is the stream.
//
// Two readers take the same bytes: one all at once, one in chunks of varying size with
// next() called after each, as the client does while bytes arrive. Both must give the same
// replies in the same order and the same error, and neither may hold more bytes than it
// was fed.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/resp_reader.h"

namespace {

using mdp::redis::RespLimits;
using mdp::redis::RespReader;
using mdp::redis::RespValue;

struct Outcome {
  std::vector<RespValue> replies;
  std::optional<std::string> error;
  size_t buffered = 0;
};

// Equal values; a double by its bits, so that NaN equals itself.
bool same(const RespValue& a, const RespValue& b) {
  if (a.Type != b.Type || a.Text != b.Text || a.Integer != b.Integer || a.Boolean != b.Boolean ||
      std::bit_cast<uint64_t>(a.Double) != std::bit_cast<uint64_t>(b.Double) ||
      a.Elements.size() != b.Elements.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Elements.size(); ++i) {
    if (!same(a.Elements[i], b.Elements[i]))
      return false;
  }
  return true;
}

// Takes every complete reply. False once the reader has failed.
bool drain(RespReader& reader, size_t fed, Outcome& out) {
  for (;;) {
    auto r = reader.next();
    if (!r) {
      out.error = r.error().text();
      // A failed reader keeps failing with the same error.
      auto again = reader.next();
      if (again || again.error().text() != *out.error)
        __builtin_trap();
      return false;
    }
    if (reader.buffered() > fed)
      __builtin_trap();
    if (!*r)
      return true;
    out.replies.push_back(std::move(**r));
  }
}

Outcome whole(const RespLimits& limits, std::string_view bytes) {
  RespReader reader(limits);
  Outcome out;
  reader.feed(bytes);
  if (drain(reader, bytes.size(), out))
    out.buffered = reader.buffered();
  return out;
}

Outcome chunked(const RespLimits& limits, uint8_t seed, std::string_view bytes) {
  RespReader reader(limits);
  Outcome out;
  uint32_t state = seed * 2654435761u + 1;
  size_t fed = 0;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(1 + (state >> 16) % 23, bytes.size());
    reader.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    fed += n;
    if (!drain(reader, fed, out))
      return out;
  }
  out.buffered = reader.buffered();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  RespLimits limits;
  if ((data[0] & 1) != 0) {
    limits.maxDepth = 3;
    limits.maxBulkLength = 40;
    limits.maxLineLength = 24;
  }
  const auto seed = static_cast<uint8_t>(data[0] >> 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome a = whole(limits, bytes);
  const Outcome b = chunked(limits, seed, bytes);
  if (a.error != b.error || a.buffered != b.buffered)
    __builtin_trap();
  if (a.replies.size() != b.replies.size())
    __builtin_trap();
  for (size_t i = 0; i < a.replies.size(); ++i) {
    if (!same(a.replies[i], b.replies[i]))
      __builtin_trap();
  }
  return 0;
}
