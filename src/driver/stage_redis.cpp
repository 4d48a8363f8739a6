// Stage 2: Redis answers, and the reference symbol's tick list length; and stage 6, the
// per-symbol lengths after the collection.

#include <string>
#include <vector>

#include "driver/stages.h"
#include "platform/base/interrupt.h"
#include "platform/text/console_safe.h"
#include "storage_check/redis_address.h"
#include "storage_check/redis_probe.h"
#include "stream/market_tick.h"

namespace mdp::driver {

Status stageRedis(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("2. Checking Redis...");
  console::Console& console = ctx.console;
  storage::RedisSettings settings{ctx.options.redisAddr, ctx.redisUsername, ctx.redisPassword,
                                  ctx.socketTls};
  const net::Redactor& redactor = ctx.redactor;
  ctx.rdb = storage::makeRedisClient(
      settings, [&console, &redactor](std::string_view line) { console.err(redactor.line(line)); });
  if (Status ping = storage::probeRedis(*ctx.rdb); !ping) {
    Error failed = ping.error().withContext("Redis connection failed: ");
    if (storage::looksLikeSchemeMismatch(ctx.options.redisAddr, ping.error()))
      return Error(failed.text() + std::string(storage::kSchemeHint), failed.kind());
    return failed;
  }
  const int64_t eurusdCount =
      storage::tickListLength(*ctx.rdb, storage::kReferenceSymbol, ctx.options.redisKeyPattern);
  ctx.console.out("   \u2713 Redis OK (EURUSD ticks: " + std::to_string(eurusdCount) + ")");
  return Status::success();
}

Status stageStorage(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("6. Verifying Redis storage...");
  if (ctx.stats.Symbols.empty())
    return Status::success();
  // Every symbol at once, in the order of ctx.stats.Symbols, pipelined and within the
  // stage's limit.
  std::vector<std::string_view> symbols;
  symbols.reserve(ctx.stats.Symbols.size());
  for (const auto& entry : ctx.stats.Symbols) symbols.push_back(entry.first);
  std::vector<Result<int64_t>> lengths;
  if (ctx.options.maxStorageLag.count() > 0) {
    // With the lag check each list's two ends are read too, in the same pipeline.
    stream::MarketTick tick;
    const storage::TickStampReader stampOf =
        [&tick](std::string_view element) -> std::optional<int64_t> {
      if (!stream::decodeTick(element, tick).ok() || tick.Timestamp == 0)
        return std::nullopt;
      return tick.Timestamp;
    };
    std::vector<storage::StoredTicks> lists =
        storage::queryStoredTicks(*ctx.rdb, symbols, ctx.options.redisKeyPattern, stampOf);
    lengths.reserve(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
      storage::NewestStored& newest = lists[i].newest;
      newest.error = ctx.redactor.text(text::consoleSafe(newest.error));
      ctx.record.newestStored.emplace(symbols[i], std::move(newest));
      lengths.push_back(std::move(lists[i].length));
    }
  } else {
    lengths = storage::queryTickListLengths(*ctx.rdb, symbols, ctx.options.redisKeyPattern);
  }
  // Queries cut short by a stop request have no lengths to show: the frame ends the run.
  if (interrupt::requested())
    return Error(std::string(interrupt::kInterruptedText), ErrorKind::kInterrupted);
  for (size_t i = 0; i < symbols.size(); ++i) {
    // A failed query shows 0 here; the reports and -verbose carry its error.
    const int64_t length = lengths[i] ? *lengths[i] : 0;
    if (!lengths[i]) {
      ctx.record.storageErrors.emplace(
          symbols[i], ctx.redactor.text(text::consoleSafe(lengths[i].error().text())));
    }
    ctx.record.stored.emplace(symbols[i], length);
    ctx.console.out("   " + text::consoleSafe(symbols[i]) + ": " + std::to_string(length) +
                    " ticks stored");
  }
  return Status::success();
}

}  // namespace mdp::driver
