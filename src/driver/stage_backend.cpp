#include "driver/stages.h"

namespace mdp::driver {

bool stageBackendHealth(RunContext&) { return false; }
std::optional<backend::PipelineStats> probeStatsAgain(RunContext&) { return std::nullopt; }

}  // namespace mdp::driver
