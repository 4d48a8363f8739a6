#pragma once
// The tool's name and version, and the product token it sends as User-Agent in every
// HTTP request and WebSocket handshake.

namespace mdp {

inline constexpr const char* kToolName = "mdp-e2e";
inline constexpr const char* kToolVersion = "0.1.0";
inline constexpr const char* kProductToken = "mdp-e2e/0.1.0";

}  // namespace mdp
