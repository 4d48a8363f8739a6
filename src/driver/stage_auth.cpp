// Stage 3: the token, from the token option when it is not empty, else from MDP_E2E_TOKEN
// when that is not empty, else from the login.

#include "backend_client/backend_http.h"
#include "backend_client/login.h"
#include "driver/stages.h"
#include "platform/http/client.h"

namespace mdp::driver {

Status stageAuthentication(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("3. Authentication...");
  if (!ctx.options.token.empty()) {
    ctx.authToken = ctx.options.token;
  } else if (ctx.envToken) {
    ctx.authToken = *ctx.envToken;
  } else {
    const std::string prefix = "Failed to get auth token: ";
    if (!ctx.loginUsername || !ctx.loginPassword)
      return Error(prefix + std::string(backend::kLoginSettingsMissing));
    auto token =
        backend::getAuthToken(backend::backendHttpClient(ctx.http, ctx.socketTls),
                              ctx.options.backendURL, {*ctx.loginUsername, *ctx.loginPassword},
                              {ctx.options.loginPath, ctx.options.loginTokenField});
    if (!token)
      return token.error().withContext(prefix);
    ctx.authToken = std::move(*token);
    ctx.redactor.addSecret(ctx.authToken);
  }
  ctx.console.out("   \u2713 Token obtained");
  return Status::success();
}

}  // namespace mdp::driver
