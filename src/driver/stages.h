#pragma once
// The stages of one run, in the order the run frame calls them. Each prints its heading
// and its lines; a stage that cannot go on makes the fatal stop and does not return.

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend_client/pipeline_stats.h"
#include "driver/run_context.h"

namespace mdp::driver {

// stage_backend.cpp
void stageBackendHealth(RunContext& ctx);                                // stage 1
std::optional<backend::PipelineStats> probeStatsAgain(RunContext& ctx);  // results

// stage_redis.cpp
void stageRedis(RunContext& ctx);                                   // stage 2
int64_t storedTickCount(RunContext& ctx, std::string_view symbol);  // stage 6, 0 on failure

// stage_auth.cpp
void stageAuthentication(RunContext& ctx);  // stage 3

// stage_stream.cpp
void stageConnectStream(RunContext& ctx);  // stage 4
void stageCollect(RunContext& ctx);        // stage 5
void closeStream(RunContext& ctx);         // after the verdict

}  // namespace mdp::driver
