#include "driver/banner.h"

#include "platform/net/redactor.h"
#include "platform/text/duration.h"
#include "report/console_report.h"

namespace mdp::driver {

void printBanner(console::Console& console, const Options& options) {
  console.out(report::kRule);
  console.out("Market Data Pipeline E2E Test");
  console.out(report::kRule);
  console.out("Backend: " + net::Redactor::url(options.backendURL));
  console.out("Redis: " + net::Redactor::url(options.redisAddr));
  console.out("WebSocket: " + net::Redactor::url(options.wsURL));
  console.out("Duration: " + text::formatDuration(options.duration));
  console.out("");
}

}  // namespace mdp::driver
