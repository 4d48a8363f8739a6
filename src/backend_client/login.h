#pragma once
// The login: one POST of {"password":"…","username":"…"} to backendURL + "/api/login"
// (or the path the run was given) with Content-Type application/json and a 5 s limit, and
// the token taken from the JSON answer's "token" member (or the member the run names). The password
// goes into the request body only; no error text carries it.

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

// Where the login goes and which member of its answer holds the token, unless the run is
// given others.
inline constexpr std::string_view kDefaultLoginPath = "/api/login";
inline constexpr std::string_view kDefaultTokenField = "token";

struct LoginEndpoint {
  std::string path{kDefaultLoginPath};  // joined to the base by backendCallUrl
  // The answer's member holding the token, matched as a declared member is (the exact name,
  // else without regard to case); a dot is not special. Must satisfy checkTokenField.
  std::string tokenField{kDefaultTokenField};
};

// Whether `field` can name the token's member: non-empty, with no control character, quote
// or backslash. Returns the reason on failure.
Status checkTokenField(std::string_view field);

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
                                 const LoginSettings& settings, const LoginEndpoint& endpoint = {});

}  // namespace mdp::backend
