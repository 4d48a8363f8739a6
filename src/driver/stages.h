#pragma once
// The stages of one run, in the order the run frame calls them. Each prints its heading
// and its lines, and returns its outcome: an error is the fatal text of a stage that cannot
// go on, and the run frame decides what follows. No stage ends the process.

#include <optional>

#include "backend_client/pipeline_stats.h"
#include "driver/run_context.h"
#include "platform/base/result.h"

namespace mdp::driver {

// stage_backend.cpp
Status stageBackendHealth(RunContext& ctx);                              // stage 1
std::optional<backend::PipelineStats> probeStatsAgain(RunContext& ctx);  // after stage 6

// stage_redis.cpp
Status stageRedis(RunContext& ctx);  // stage 2
// Stage 6: the stored length of every symbol received, into ctx.record.stored, each
// printed; a length that cannot be read counts as 0. Never fails.
Status stageStorage(RunContext& ctx);

// stage_auth.cpp
Status stageAuthentication(RunContext& ctx);  // stage 3

// stage_stream.cpp
Status stageConnectStream(RunContext& ctx);  // stage 4
Status stageCollect(RunContext& ctx);        // stage 5
void closeStream(RunContext& ctx);           // after the verdict

}  // namespace mdp::driver
