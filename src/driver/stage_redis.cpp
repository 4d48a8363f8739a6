// Stage 2: Redis answers, and the reference symbol's tick list length; and the per-symbol
// length that the closing report shows.

#include <string>
#include <vector>

#include "driver/stages.h"
#include "storage_check/redis_probe.h"

namespace mdp::driver {

void stageRedis(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("2. Checking Redis...");
  console::Console& console = ctx.console;
  storage::RedisSettings settings{ctx.options.redisAddr, ctx.redisUsername, ctx.redisPassword,
                                  ctx.tls};
  const net::Redactor& redactor = ctx.redactor;
  ctx.rdb = storage::makeRedisClient(
      settings, [&console, &redactor](std::string_view line) { console.err(redactor.line(line)); });
  if (Status ping = storage::probeRedis(*ctx.rdb); !ping) {
    ctx.console.fatalStop("Redis connection failed: " + ping.error().text());
  }
  const int64_t eurusdCount =
      storage::tickListLength(*ctx.rdb, storage::kReferenceSymbol, ctx.options.redisKeyPattern);
  ctx.console.out("   \u2713 Redis OK (EURUSD ticks: " + std::to_string(eurusdCount) + ")");
}

int64_t storedTickCount(RunContext& ctx, std::string_view symbol) {
  if (!ctx.rdb) {
    return 0;
  }
  if (!ctx.storedCounts) {
    // The report asks symbol by symbol, in the order of ctx.stats.Symbols: ask Redis for
    // all of them at once, in that order, pipelined and within the stage's limit.
    std::vector<std::string_view> symbols;
    symbols.reserve(ctx.stats.Symbols.size());
    for (const auto& entry : ctx.stats.Symbols) symbols.push_back(entry.first);
    const std::vector<int64_t> lengths =
        storage::tickListLengths(*ctx.rdb, symbols, ctx.options.redisKeyPattern);
    auto& counts = ctx.storedCounts.emplace();
    counts.reserve(symbols.size());
    for (size_t i = 0; i < symbols.size(); ++i) counts.emplace(symbols[i], lengths[i]);
  }
  const auto it = ctx.storedCounts->find(symbol);
  return it != ctx.storedCounts->end() ? it->second : 0;
}

}  // namespace mdp::driver
