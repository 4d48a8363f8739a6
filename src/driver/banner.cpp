#include "driver/banner.h"

#include "backend_client/pipeline_stats.h"
#include "platform/text/duration.h"
#include "report/console_report.h"
#include "storage_check/redis_address.h"

namespace mdp::driver {

void printBanner(console::Console& console, const Options& options) {
  console.out(report::kRule);
  console.out("Market Data Pipeline E2E Test");
  console.out(report::kRule);
  console.out("Backend: " + backend::shownBackendUrl(options.backendURL));
  console.out("Redis: " + storage::shownRedisAddress(options.redisAddr));
  console.out("WebSocket: " + options.wsURL);
  console.out("Duration: " + text::formatDuration(options.duration));
  console.out("");
}

}  // namespace mdp::driver
