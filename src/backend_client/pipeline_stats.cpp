/*
 * Fetches the statistics in one GET and decodes them through kPipelineStatsRecord.
 * checkBackendHealth wraps fetchPipelineStats and reduces its error to an empty optional, so a
 * caller that needs the cause must use the fetch itself.
 */
#include "backend_client/pipeline_stats.h"

#include <string>

#include "backend_client/backend_http.h"
#include "backend_client/pipeline_stats_json.h"
#include "platform/http/client.h"
#include "platform/http/request_url.h"
#include "platform/json/reader.h"

namespace mdp::backend {

Result<PipelineStats> fetchPipelineStats(http::Client& client, std::string_view backendURL,
                                         std::string_view statsPath) {
  http::Request request;
  request.method = "GET";
  request.url = backendCallUrl(backendURL, statsPath, kDefaultStatsPath);
  request.timeout = kBackendCallTimeout;
  request.maxBodyBytes = kMaxBackendBody;
  request.requireSuccessStatus = true;
  JsonBodyCollector body;
  // A false return from add ends the reading at the end of the value, before the body does.
  auto response = client.send(request, [&body](std::string_view chunk) { return body.add(chunk); });
  if (!response)
    return response.error();
  PipelineStats stats;
  // Decoding can still fail here, for instance on a body that broke off inside the value.
  if (Status st = json::readStream(body.text(), kPipelineStatsRecord, stats); !st)
    return st.error();
  return stats;
}

std::optional<PipelineStats> checkBackendHealth(http::Client& client, std::string_view backendURL,
                                                std::string_view statsPath) {
  auto stats = fetchPipelineStats(client, backendURL, statsPath);
  if (!stats)
    return std::nullopt;
  return std::move(*stats);
}

std::string shownBackendUrl(std::string_view backendURL) {
  return net::maskUrlPassword(backendURL);
}

}  // namespace mdp::backend
