// Stage 2: Redis answers, and the reference symbol's tick list length; and the per-symbol
// length that the closing report shows.

#include <string>

#include "driver/stages.h"
#include "storage_check/redis_probe.h"

namespace mdp::driver {

void stageRedis(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("2. Checking Redis...");
  console::Console& console = ctx.console;
  storage::RedisSettings settings{ctx.options.redisAddr, ctx.redisUsername, ctx.redisPassword,
                                  ctx.tls};
  ctx.rdb =
      storage::makeRedisClient(settings, [&console](std::string_view line) { console.err(line); });
  if (Status ping = storage::probeRedis(*ctx.rdb); !ping) {
    ctx.console.fatalStop("Redis connection failed: " + ping.error().text());
  }
  const int64_t eurusdCount = storage::tickListLength(*ctx.rdb, storage::kReferenceSymbol);
  ctx.console.out("   \u2713 Redis OK (EURUSD ticks: " + std::to_string(eurusdCount) + ")");
}

int64_t storedTickCount(RunContext& ctx, std::string_view symbol) {
  if (!ctx.rdb) {
    return 0;
  }
  return storage::tickListLength(*ctx.rdb, symbol);
}

}  // namespace mdp::driver
