#include "platform/base/version.h"

// Regenerated at every build; only this file includes it.
#include "full_version.h"

namespace mdp {

std::string_view fullVersion() { return MDP_E2E_FULL_VERSION; }

}  // namespace mdp
