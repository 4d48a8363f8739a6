#pragma once
// The login: one POST of {"password":"…","username":"…"} to backendURL + "/api/login"
// with Content-Type application/json and a 5 s limit, and the token taken from the JSON
// answer. The password goes into the request body only; no error text carries it.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mdp::http {
class Client;
}

namespace mdp::backend {

struct LoginSettings {
  std::string username;
  std::string password;
};

// The login answer's one field.
struct LoginResponse {
  std::string Token;
};

// Why a login cannot be made when the settings are absent.
inline constexpr std::string_view kLoginSettingsMissing =
    "login settings MDP_E2E_USERNAME and MDP_E2E_PASSWORD are not set";

// The request body, byte for byte.
std::string loginBody(const LoginSettings& settings);

// Logs in. Returns the token, or an Error whose text the run prints after
// "Failed to get auth token: ": the client's `Post "URL": cause` (a final status other
// than 2xx is `Post "URL": unexpected status 401 Unauthorized`, a body over
// kMaxBackendBody once decompressed `Post "URL": response body too large`), a body read
// error, the
// JSON reader's text ("EOF", "unexpected EOF", "invalid character …", a mismatch), or
// "login response carried no token" when the answer decoded without a non-empty token.
Result<std::string> getAuthToken(http::Client& client, std::string_view backendURL,
                                 const LoginSettings& settings);

}  // namespace mdp::backend
