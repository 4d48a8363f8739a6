#pragma once
// The tool's name and versions. The release version (major.minor.patch) is what goes on the
// wire: the product token sent as User-Agent in every HTTP request and WebSocket handshake,
// and Redis's LIB-VER, so wire bytes do not change with every commit. The full version adds
// the commit of a build from a git checkout (0.2.0+git12.g1a2b3c4) and is what the tool and
// its reports show.

#include <string_view>

#include "platform/base/release_version.h"

namespace mdp {

inline constexpr const char* kToolName = "mdp-e2e";
inline constexpr const char* kReleaseVersion = MDP_E2E_RELEASE_VERSION;
inline constexpr const char* kProductToken = "mdp-e2e/" MDP_E2E_RELEASE_VERSION;

// The release version, or with "+git<commits>.g<hash>" for a build from a git checkout.
// Defined in a source file generated at build time: link mdp_full_version to use it.
std::string_view fullVersion();

}  // namespace mdp
