#include "backend_client/pipeline_stats.h"

#include <string>

#include "backend_client/backend_http.h"
#include "platform/http/client.h"
#include "platform/json/binding.h"
#include "platform/json/reader.h"

namespace mdp::backend {
namespace {

constexpr json::Field kDataFields[] = {
    json::field<&PipelineStatsData::TicksReceived>("ticks_received"),
    json::field<&PipelineStatsData::TicksProcessed>("ticks_processed"),
    json::field<&PipelineStatsData::TicksDropped>("ticks_dropped"),
    json::field<&PipelineStatsData::AvgLatencyMs>("avg_latency_ms"),
    json::field<&PipelineStatsData::ClientsConnected>("clients_connected"),
    json::field<&PipelineStatsData::OHLCBarsGenerated>("ohlc_bars_generated"),
    json::field<&PipelineStatsData::QuotesDistributed>("quotes_distributed"),
};
constexpr auto kDataRecord = json::record<PipelineStatsData>("PipelineStatsData", kDataFields);
constexpr json::Field kStatsFields[] = {
    json::field<&PipelineStats::Data>("data", kDataRecord),
};
constexpr auto kStatsRecord = json::record<PipelineStats>("PipelineStats", kStatsFields);

}  // namespace

Result<PipelineStats> fetchPipelineStats(http::Client& client, std::string_view backendURL) {
  http::Request request;
  request.method = "GET";
  request.url = std::string(backendURL) + "/api/admin/pipeline-stats";
  request.timeout = kBackendCallTimeout;
  request.requireSuccessStatus = true;
  JsonBodyCollector body;
  auto response = client.send(request, [&body](std::string_view chunk) { return body.add(chunk); });
  if (!response)
    return response.error();
  PipelineStats stats;
  if (Status st = json::readStream(body.text(), kStatsRecord, stats); !st)
    return st.error();
  return stats;
}

std::optional<PipelineStats> checkBackendHealth(http::Client& client, std::string_view backendURL) {
  auto stats = fetchPipelineStats(client, backendURL);
  if (!stats)
    return std::nullopt;
  return std::move(*stats);
}

}  // namespace mdp::backend
