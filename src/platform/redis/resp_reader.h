#pragma once
// An incremental RESP2/RESP3 reply parser. It does no I/O: the client feeds it the bytes
// as they arrive and takes out complete replies. It never allocates from a length the
// peer announced: a bulk string is taken only once all its bytes are buffered, and an
// aggregate grows one element at a time as its elements complete. Nesting depth, bulk
// length and line length are limited, so input cannot exhaust memory or stack.
//
// Attributes (|) are read and dropped; the reply they annotate is returned. Pushes (>)
// are returned like any reply, with RespType::kPush; telling them apart is the caller's.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/redis/resp_value.h"

namespace mdp::redis {

struct RespLimits {
  size_t maxDepth = 128;                // nested aggregates
  int64_t maxBulkLength = 512LL << 20;  // Redis's own proto-max-bulk-len default
  size_t maxLineLength = 64 << 10;      // a simple string, error, number or header line
  // Bytes of one whole reply, and elements of all its aggregates together (an aggregate
  // counts its announced elements, a map two per entry). A reply that passes either is a
  // protocol error as soon as its header or bytes show it, so the memory one reply takes
  // stays within them.
  size_t maxReplyBytes = std::numeric_limits<size_t>::max();
  int64_t maxReplyElements = std::numeric_limits<int64_t>::max();
};

class RespReader {
 public:
  explicit RespReader(RespLimits limits = {}) : limits_(limits) {}

  // Appends bytes as they arrive. Ignored once the reader has failed.
  void feed(std::string_view bytes);

  // Returns the next complete reply, or std::nullopt while more bytes are needed.
  // Returns an Error (ErrorKind::kProtocol) if the input is not RESP; after that, every
  // call returns the same Error.
  [[nodiscard]] Result<std::optional<RespValue>> next();

  // Bytes fed but not yet taken out as part of a complete reply.
  size_t buffered() const { return buffer_.size() - pos_; }

 private:
  struct Frame {
    RespValue value;
    int64_t remaining = 0;
    bool attribute = false;
  };
  enum class Step { kValue, kFramePushed, kNeedMore, kFailed };

  Step parseOne(RespValue& out);
  std::optional<std::string_view> takeLine();
  Step fail(std::string text);
  void compact();

  RespLimits limits_;
  std::string buffer_;
  size_t pos_ = 0;       // start of the first byte not yet consumed
  size_t scanFrom_ = 0;  // where the search for the current line's CRLF resumes
  std::vector<Frame> stack_;
  size_t replyBytes_ = 0;      // bytes the reply under way has taken so far
  int64_t replyElements_ = 0;  // elements its aggregates have announced so far
  std::optional<Error> error_;
};

}  // namespace mdp::redis
