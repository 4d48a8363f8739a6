#pragma once
// A streaming gzip decoder for response bodies: compressed bytes go in as they arrive,
// plain bytes come out in pieces of at most kChunk bytes, so the reader behind it sees the
// text while it streams and nothing is held beyond one piece. Concatenated gzip members
// are decoded one after the other. No I/O; the errors are the texts a reader of the body
// reports: "gzip: invalid header", "gzip: invalid checksum", "flate: corrupt input",
// and "unexpected EOF" for a stream that stops inside a member.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::http {

class GzipStream {
 public:
  static constexpr size_t kChunk = 16 * 1024;

  // Receives plain bytes; returns false when it wants no more.
  using Sink = std::function<bool(std::string_view)>;

  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Decodes `compressed` and hands the plain bytes to `sink`. Returns true while the sink
  // wants more, false once it said it wants no more; an Error when the data is not gzip.
  // After an Error every call returns the same Error.
  Result<bool> feed(std::string_view compressed, const Sink& sink);

  // The compressed stream ended. An Error ("unexpected EOF") when it ended inside a member;
  // an empty stream is no error.
  Status finish() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The version of zlib in use at run time (not the one built against), e.g. "1.2.13".
std::string_view zlibRuntimeVersion();

}  // namespace mdp::http
