#pragma once
// The backend's pipeline statistics record.

#include <cstdint>

namespace mdp::backend {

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

}  // namespace mdp::backend
