// The hot path of the collection loop for one feed message: decoding a realistic tick
// (about 130 bytes) into a reused record, then validating it. Each pass cycles through a
// few messages that differ in symbol, prices and time, so branch history cannot learn one.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "stream/market_tick.h"

namespace {

constexpr int64_t kNowNs = 1'765'000'000'000'000'000;

constexpr std::array<std::string_view, 4> kMessages = {
    R"({"type":"market_tick","symbol":"EURUSD","bid":1.08551,"ask":1.08563,"spread":1.2,)"
    R"("timestamp":1764999999850,"lp":"LP-ALPHA"})",
    R"({"type":"market_tick","symbol":"GBPUSD","bid":1.27012,"ask":1.27031,"spread":1.9,)"
    R"("timestamp":1764999999900,"lp":"LP-BRAVO"})",
    R"({"type":"market_tick","symbol":"USDJPY","bid":151.234,"ask":151.251,"spread":1.7,)"
    R"("timestamp":1764999999950,"lp":"LP-CHARLIE"})",
    R"({"type":"market_tick","symbol":"XAUUSD","bid":2034.15,"ask":2034.55,"spread":40,)"
    R"("timestamp":1764999999999,"lp":"LP-DELTA"})",
};

void BM_DecodeAndValidateTick(benchmark::State& state) {
  const mdp::ManualClock clock(kNowNs);
  mdp::stream::MarketTick tick;
  size_t bytes = 0;
  size_t i = 0;
  int64_t valid = 0;
  for (auto _ : state) {
    const std::string_view message = kMessages[i++ & 3];
    bytes += message.size();
    if (mdp::stream::decodeTick(message, tick) && mdp::stream::validateTick(tick, clock))
      ++valid;
    benchmark::DoNotOptimize(tick);
  }
  if (valid != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a tick was rejected");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeAndValidateTick);

void BM_DecodeTickOnly(benchmark::State& state) {
  mdp::stream::MarketTick tick;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mdp::stream::decodeTick(kMessages[i++ & 3], tick).ok());
  }
}
BENCHMARK(BM_DecodeTickOnly);

}  // namespace

BENCHMARK_MAIN();
