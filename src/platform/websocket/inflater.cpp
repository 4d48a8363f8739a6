/*
 * Turns one compressed message into a view of a buffer that is reused from call to call.
 * inflateMessage resets the zlib stream, lets releaseSpare drop an oversized buffer, then loops:
 * zlib writes into the free part of the buffer, while its input comes first from the caller's
 * bytes and then from the four-byte tail. State holds both stream and buffer, so each successful
 * result lasts only until they are used again.
 */
#include "platform/websocket/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/base/byte_buffer.h"

namespace mdp::websocket {

namespace {

constexpr size_t kKeptOutput = 1 << 20;

}  // namespace

struct Inflater::State {
  z_stream zs{};
  bool ready = false;
  ByteBuffer out;  // grows in place; the message is its first `used` bytes

  ~State() {
    if (ready)
      inflateEnd(&zs);
  }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // Negative window bits select raw DEFLATE, without zlib header or checksum. A failed init is
  // remembered in `ready`, and inflateMessage then returns an Error.
  state_->ready = inflateInit2(&state_->zs, -MAX_WBITS) == Z_OK;
}

Inflater::~Inflater() = default;

void Inflater::releaseSpare() {
  if (state_->out.capacity() > kKeptOutput)
    state_->out.resize(0);  // the last message was large: give its memory back
}

Result<std::string_view> Inflater::inflateMessage(std::string_view compressed, size_t maxOutput,
                                                  std::string_view tooBig) {
  static constexpr unsigned char kTail[4] = {0x00, 0x00, 0xFF, 0xFF};
  State& st = *state_;
  const Error bad("websocket: invalid compressed data", ErrorKind::kProtocol);
  if (!st.ready || inflateReset(&st.zs) != Z_OK)
    return bad;
  releaseSpare();
  if (st.out.capacity() == 0)
    st.out.resize(4096);

  z_stream& zs = st.zs;
  std::string_view input = compressed;
  bool tailFed = false;
  size_t used = 0;
  auto feed = [&](const unsigned char* p, size_t n) {
    const size_t chunk = std::min<size_t>(n, UINT_MAX);
    zs.next_in = const_cast<unsigned char*>(p);
    zs.avail_in = static_cast<uInt>(chunk);
    return chunk;
  };
  size_t fed = feed(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  input.remove_prefix(fed);
  for (;;) {
    if (used > maxOutput)
      return Error(std::string(tooBig), ErrorKind::kProtocol);
    // The extra byte lets an overlong message show itself: with a limit of 10000, capacity goes
    // 4096, 8192, 10001, and filling the last gives used > maxOutput.
    if (used == st.out.capacity())
      st.out.resize(std::min(st.out.capacity() * 2, maxOutput + 1));
    const size_t room = std::min<size_t>(st.out.capacity() - used, UINT_MAX);
    zs.next_out = reinterpret_cast<unsigned char*>(st.out.data() + used);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    used += room - zs.avail_out;
    if (rc == Z_STREAM_END)
      break;
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return bad;
    if (zs.avail_in == 0) {
      if (!input.empty()) {
        fed = feed(reinterpret_cast<const unsigned char*>(input.data()), input.size());
        input.remove_prefix(fed);
        continue;
      }
      if (!tailFed) {
        tailFed = true;
        feed(kTail, sizeof kTail);
        continue;
      }
      // A full output may hide bytes zlib still holds, so the loop goes round again with more
      // room.
      if (zs.avail_out != 0)
        break;  // all input taken and the output not full: done
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_out != 0)
      return bad;
  }
  // The last pass leaves the loop unchecked: with a limit of 1000, the 4096-byte buffer can take
  // 2000 bytes at once.
  if (used > maxOutput)
    return Error(std::string(tooBig), ErrorKind::kProtocol);
  return std::string_view(st.out.data(), used);
}

}  // namespace mdp::websocket
