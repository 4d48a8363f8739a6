#pragma once
// The backend's pipeline statistics record, and the probe that fetches it: one GET of
// backendURL + "/api/admin/pipeline-stats" (or the path the run was given), the body decoded as one
// JSON value read from a stream (whatever follows the value is not read). The probe keeps nothing
// between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::http {
class Client;
}

namespace mdp::backend {

// Where the statistics are below the backend URL unless the run is given another path.
inline constexpr std::string_view kDefaultStatsPath = "/api/admin/pipeline-stats";

struct PipelineStatsData {
  int64_t TicksReceived = 0;
  int64_t TicksProcessed = 0;
  int64_t TicksDropped = 0;
  double AvgLatencyMs = 0;
  int64_t ClientsConnected = 0;
  int64_t OHLCBarsGenerated = 0;
  int64_t QuotesDistributed = 0;
};

struct PipelineStats {
  PipelineStatsData Data;
};

// Fetches and decodes the statistics with a 5 s limit. A final status other than 2xx
// fails the fetch, as does a body over kMaxBackendBody once decompressed, and any exchange
// or decoding error. Returns a fresh record, or the
// Error with its text (the client's `Get "URL": cause`, or the JSON reader's text).
// `statsPath` (path and query) is joined to the base by backendCallUrl (backend_http.h).
Result<PipelineStats> fetchPipelineStats(http::Client& client, std::string_view backendURL,
                                         std::string_view statsPath = kDefaultStatsPath);

// The probe as the run uses it: the record on success, nothing on any failure (the cause
// is dropped).
std::optional<PipelineStats> checkBackendHealth(http::Client& client, std::string_view backendURL,
                                                std::string_view statsPath = kDefaultStatsPath);

// The backend URL as the run shows it: a password in its user part as "***".
std::string shownBackendUrl(std::string_view backendURL);

}  // namespace mdp::backend
