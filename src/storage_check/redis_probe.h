#pragma once
// The tool's whole contact with Redis: making the client, the probe of stage 2 and the
// length of a symbol's tick list. It only reads: beyond each connection's set-up (with a
// login and SELECT when the settings ask for them), PING, LLEN and LINDEX are all it sends. It
// prints nothing; the driver decides what a failure means.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/redis/dialer.h"

namespace mdp::redis {
class Client;
}
namespace mdp::net {
class TlsConfig;
}

namespace mdp::storage {

// The symbol whose tick list stage 2 reads, whether or not it ever comes on the feed.
inline constexpr std::string_view kReferenceSymbol = "EURUSD";

// Where a symbol's tick list is kept unless the run is given another pattern.
inline constexpr std::string_view kDefaultKeyPattern = "market_data:{symbol}";
inline constexpr std::string_view kSymbolMark = "{symbol}";

// Whether `pattern` can name the tick lists: it holds kSymbolMark. Returns the reason
// otherwise.
Status checkKeyPattern(std::string_view pattern);

// `pattern` with every exact "{symbol}" replaced by the symbol byte for byte: no change of
// case, no trimming, no escaping; every other byte, other braces included, stays. By
// default "market_data:" followed by the symbol ("" gives "market_data:").
std::string tickListKey(std::string_view symbol, std::string_view pattern = kDefaultKeyPattern);

// How the tool reaches Redis: the address as given ("" means localhost:6379, a leading "/"
// a Unix-domain socket, or a redis:// or rediss:// URL with user, password and database),
// the user name and password from the environment, which win over the URL's, and what
// TLS adds to its defaults (may be null).
struct RedisSettings {
  std::string address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::shared_ptr<const net::TlsConfig> tls;
};

// A client for `settings`, with every other setting at the client's default: it logs in on
// every new connection when there is a user name or a password, selects a database other
// than 0, and speaks TLS for rediss. Opens nothing yet. Requires: checkRedisAddress
// (redis_address.h) accepted the address. `diagnostics` receives the client's own lines (failed
// connection openings), one whole line a call.
std::shared_ptr<redis::Client> makeRedisClient(const RedisSettings& settings,
                                               redis::DiagnosticSink diagnostics);

// PING. Success for any single-value reply; otherwise the failure, whose text is the
// server's error reply without its "-" or the network layer's text.
Status probeRedis(redis::Client& client);

// The length of the tick list of `symbol` (its key from `pattern`); 0 when the query fails
// in any way.
int64_t tickListLength(redis::Client& client, std::string_view symbol,
                       std::string_view pattern = kDefaultKeyPattern);

// How long the lengths of all symbols may take together.
inline constexpr Duration kStorageCheckLimit = std::chrono::seconds(30);

// The lengths of the tick lists of `symbols`, in their order, asked for pipelined (the same
// LLEN commands as tickListLength, in the same order) and within kStorageCheckLimit. A
// symbol whose query fails, or is not answered in time, gets 0.
std::vector<int64_t> tickListLengths(redis::Client& client,
                                     std::span<const std::string_view> symbols,
                                     std::string_view pattern = kDefaultKeyPattern);

// The same queries, each with its outcome: the length, or the error (the server's reply
// without its "-", such as "NOPERM ...", or the network layer's text).
std::vector<Result<int64_t>> queryTickListLengths(redis::Client& client,
                                                  std::span<const std::string_view> symbols,
                                                  std::string_view pattern = kDefaultKeyPattern);

// The newest tick a symbol's list holds, as read from the list's two ends.
struct NewestStored {
  enum class State { kFound, kEmpty, kUnreadable, kUndecodable };
  State state = State::kEmpty;
  int64_t timestampMs = 0;  // kFound: the newer time stamp of the two ends
  std::string error;        // kUnreadable: the failed query's error text
};

// A tick's time stamp (milliseconds since the epoch) from one list element; unset when the
// element is no tick with a time stamp.
using TickStampReader = std::function<std::optional<int64_t>(std::string_view element)>;

// A symbol's tick list read for its length and its newest tick.
struct StoredTicks {
  Result<int64_t> length;
  NewestStored newest;
};

// For each of `symbols`, in order: LLEN, LINDEX key 0 and LINDEX key -1, pipelined and
// within kStorageCheckLimit together. The newest tick is the newer of the two ends'
// time stamps, whichever end the pipeline pushes to: kEmpty when LLEN gives 0 or both ends
// are null, kUnreadable when one of the three queries fails, kUndecodable when neither end
// gives a time stamp.
std::vector<StoredTicks> queryStoredTicks(redis::Client& client,
                                          std::span<const std::string_view> symbols,
                                          std::string_view pattern, const TickStampReader& stampOf);

}  // namespace mdp::storage
