/*
 * Prepares run settings and texts for display by masking the secrets the context's redactor knows.
 * noteSecrets has to come before the first shown text, because masking covers just what was
 * registered by then.
 */
#include "driver/shown.h"

#include "driver/options.h"

namespace mdp::driver {
void noteSecrets(RunContext& ctx) {
  for (const std::string* url :
       {&ctx.options.backendURL, &ctx.options.wsURL, &ctx.options.redisAddr})
    ctx.redactor.addUrl(*url);
  ctx.redactor.addSecret(ctx.options.token);
  // These are optional settings; an unset one is skipped, as dereferencing it would be undefined.
  for (const auto* secret : {&ctx.envToken, &ctx.loginPassword, &ctx.redisPassword}) {
    if (*secret)
      ctx.redactor.addSecret(**secret);
  }
}

std::string shownText(const RunContext& ctx, std::string_view text) {
  return ctx.redactor.line(text);
}

// Builds the reports' copy of the options: free-form settings pass through the redactor, numbers
// and flags are copied directly.
report::ShownOptions shownOptions(const RunContext& ctx) {
  const Options& o = ctx.options;
  report::ShownOptions shown;
  shown.backend = shownText(ctx, o.backendURL);
  shown.redis = shownText(ctx, o.redisAddr);
  shown.ws = shownText(ctx, o.wsURL);
  // Records just whether the token option was set, never its text.
  shown.tokenGiven = !o.token.empty();
  shown.duration = o.duration;
  shown.maxLatency = o.maxLatency;
  shown.maxGap = o.maxGap;
  shown.strict = o.strict;
  shown.verbose = o.verbose;
  shown.statsPath = shownText(ctx, o.statsPath);
  shown.loginPath = shownText(ctx, o.loginPath);
  shown.wsPath = shownText(ctx, o.wsPath);
  shown.tokenQuery = shownText(ctx, o.tokenQuery);
  // Takes the name alone, so the header's value stays out of the reports; without a header the
  // field keeps its default.
  if (!o.tokenHeader.empty())
    shown.tokenHeaderName = shownText(ctx, tokenHeaderName(o));
  shown.redisKeyPattern = shownText(ctx, o.redisKeyPattern);
  shown.loginTokenField = shownText(ctx, o.loginTokenField);
  shown.reports = o.reports;
  return shown;
}

}  // namespace mdp::driver
