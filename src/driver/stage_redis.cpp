#include "driver/stages.h"

namespace mdp::driver {

bool stageRedis(RunContext&) { return false; }
int64_t storedTickCount(RunContext&, std::string_view) { return 0; }

}  // namespace mdp::driver
