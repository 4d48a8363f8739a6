#include "driver/shown.h"

namespace mdp::driver {
namespace {

// A URL's password shows as in the banner and error texts; any other secret (a token, the
// login password) as the URL parser shows a token.
constexpr std::string_view kPasswordMask = "***";
constexpr std::string_view kMask = "xxxxx";

}  // namespace

std::string shownText(const RunContext& ctx, std::string_view text) {
  std::vector<std::string> secrets{ctx.options.token, ctx.authToken};
  for (const auto* secret : {&ctx.loginPassword, &ctx.envToken, &ctx.redisPassword})
    if (*secret)
      secrets.push_back(**secret);
  return maskSecrets(text, secrets);
}

report::ShownOptions shownOptions(const RunContext& ctx) {
  const Options& o = ctx.options;
  report::ShownOptions shown;
  shown.backend = shownText(ctx, o.backendURL);
  shown.redis = shownText(ctx, o.redisAddr);
  shown.ws = shownText(ctx, o.wsURL);
  shown.tokenGiven = !o.token.empty();
  shown.duration = o.duration;
  shown.maxLatency = o.maxLatency;
  shown.maxGap = o.maxGap;
  shown.strict = o.strict;
  shown.verbose = o.verbose;
  shown.reports = o.reports;
  return shown;
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // The password of each "scheme://user:password@host".
  for (size_t from = 0; (from = out.find("://", from)) != std::string::npos;) {
    from += 3;
    const size_t authorityEnd = out.find_first_of("/?# \"", from);
    const size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at == std::string::npos || at < from)
      continue;
    const size_t colon = out.find(':', from);
    if (colon == std::string::npos || colon > at)
      continue;
    out.replace(colon + 1, at - colon - 1, kPasswordMask);
  }
  for (const std::string& secret : secrets) {
    if (secret.empty())
      continue;
    for (size_t at = 0; (at = out.find(secret, at)) != std::string::npos; at += kMask.size())
      out.replace(at, secret.size(), kMask);
  }
  return out;
}

}  // namespace mdp::driver
