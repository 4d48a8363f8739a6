#include "driver/stages.h"

namespace mdp::driver {

bool stageAuthentication(RunContext&) { return false; }

}  // namespace mdp::driver
