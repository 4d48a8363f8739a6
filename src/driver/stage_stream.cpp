#include <cstdlib>

#include "driver/stages.h"

namespace mdp::driver {

bool stageConnectStream(RunContext&) { return false; }
stream::MessageSource& streamSource(RunContext&) { std::abort(); }
void closeStream(RunContext&) {}

}  // namespace mdp::driver
