#include "driver/banner.h"

#include "driver/options.h"
#include "platform/net/redactor.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "report/console_report.h"

namespace mdp::driver {
namespace {

// "Layout: stats P, login P, feed P, key PAT" and where the token goes when that is not
// the default, or "" when every layout option has its default. A header's value is never
// shown, only its name.
std::string layoutLine(const Options& o) {
  const Options d;
  if (o.statsPath == d.statsPath && o.loginPath == d.loginPath && o.wsPath == d.wsPath &&
      o.tokenQuery == d.tokenQuery && o.tokenHeader.empty() &&
      o.redisKeyPattern == d.redisKeyPattern && o.loginTokenField == d.loginTokenField)
    return "";
  std::string line = "Layout: stats " + o.statsPath + ", login " + o.loginPath + ", feed " +
                     o.wsPath + ", key " + o.redisKeyPattern;
  if (!o.tokenQuery.empty() && o.tokenQuery != d.tokenQuery)
    line += ", token in query " + o.tokenQuery;
  if (!o.tokenHeader.empty())
    line += ", token in header " + tokenHeaderName(o);
  if (o.loginTokenField != d.loginTokenField)
    line += ", login token field " + o.loginTokenField;
  return text::consoleSafe(line);
}

}  // namespace

void printBanner(console::Console& console, const Options& options) {
  console.out(report::kRule);
  console.out("Market Data Pipeline E2E Test");
  console.out(report::kRule);
  console.out("Backend: " + net::Redactor::url(options.backendURL));
  console.out("Redis: " + net::Redactor::url(options.redisAddr));
  console.out("WebSocket: " + net::Redactor::url(options.wsURL));
  console.out("Duration: " + text::formatDuration(options.duration));
  if (std::string layout = layoutLine(options); !layout.empty())
    console.out(layout);
  console.out("");
}

}  // namespace mdp::driver
