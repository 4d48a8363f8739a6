#pragma once
// How the statistics record is read from JSON: the members of PipelineStats and its
// nested data record, declared once for the probe and for the JSON fuzz target.

#include "backend_client/pipeline_stats.h"
#include "platform/json/binding.h"

namespace mdp::backend {

inline constexpr json::Field kPipelineStatsDataFields[] = {
    json::field<&PipelineStatsData::TicksReceived>("ticks_received"),
    json::field<&PipelineStatsData::TicksProcessed>("ticks_processed"),
    json::field<&PipelineStatsData::TicksDropped>("ticks_dropped"),
    json::field<&PipelineStatsData::AvgLatencyMs>("avg_latency_ms"),
    json::field<&PipelineStatsData::ClientsConnected>("clients_connected"),
    json::field<&PipelineStatsData::OHLCBarsGenerated>("ohlc_bars_generated"),
    json::field<&PipelineStatsData::QuotesDistributed>("quotes_distributed"),
};
inline constexpr auto kPipelineStatsDataRecord =
    json::record<PipelineStatsData>("PipelineStatsData", kPipelineStatsDataFields);
inline constexpr json::Field kPipelineStatsFields[] = {
    json::field<&PipelineStats::Data>("data", kPipelineStatsDataRecord),
};
inline constexpr auto kPipelineStatsRecord =
    json::record<PipelineStats>("PipelineStats", kPipelineStatsFields);

}  // namespace mdp::backend
