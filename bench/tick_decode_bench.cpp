// The hot path of the collection loop for one feed message: decoding a realistic tick
// (about 130 bytes) into a reused record, then validating it. Each pass cycles through a
// few messages that differ in symbol, prices and time, so branch history cannot learn one.
// The "Reordered" cases hold the same members in another order, which the ordered reader
// declines, so they measure the path such a feed takes.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/json/ordered_reader.h"
#include "stream/market_tick.h"
#include "stream/market_tick_json.h"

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

constexpr std::array<std::string_view, 4> kReordered = {
    R"({"symbol":"EURUSD","type":"market_tick","timestamp":1764999999850,"bid":1.08551,)"
    R"("ask":1.08563,"lp":"LP-ALPHA","spread":1.2})",
    R"({"lp":"LP-BRAVO","symbol":"GBPUSD","bid":1.27012,"ask":1.27031,"spread":1.9,)"
    R"("timestamp":1764999999900,"type":"market_tick"})",
    R"({"type":"market_tick","timestamp":1764999999950,"symbol":"USDJPY","ask":151.251,)"
    R"("bid":151.234,"spread":1.7,"lp":"LP-CHARLIE"})",
    R"({"spread":40,"lp":"LP-DELTA","timestamp":1764999999999,"symbol":"XAUUSD",)"
    R"("type":"market_tick","bid":2034.15,"ask":2034.55})",
};

void decodeAndValidate(benchmark::State& state, const std::array<std::string_view, 4>& messages) {
  const mdp::ManualClock clock(kNowNs);
  mdp::stream::MarketTick tick;
  size_t bytes = 0;
  size_t i = 0;
  int64_t valid = 0;
  for (auto _ : state) {
    const std::string_view message = messages[i++ & 3];
    bytes += message.size();
    if (mdp::stream::decodeTick(message, tick) && mdp::stream::validateTick(tick, clock))
      ++valid;
    benchmark::DoNotOptimize(tick);
  }
  if (valid != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a tick was rejected");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void decodeOnly(benchmark::State& state, const std::array<std::string_view, 4>& messages) {
  mdp::stream::MarketTick tick;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mdp::stream::decodeTick(messages[i++ & 3], tick).ok());
  }
}

void BM_DecodeAndValidateTick(benchmark::State& state) {
  decodeAndValidate(state, kMessages);
}
BENCHMARK(BM_DecodeAndValidateTick);

void BM_DecodeAndValidateTickReordered(benchmark::State& state) {
  decodeAndValidate(state, kReordered);
}
BENCHMARK(BM_DecodeAndValidateTickReordered);

void BM_DecodeTickOnly(benchmark::State& state) {
  decodeOnly(state, kMessages);
}
BENCHMARK(BM_DecodeTickOnly);

void BM_DecodeTickOnlyReordered(benchmark::State& state) {
  decodeOnly(state, kReordered);
}
BENCHMARK(BM_DecodeTickOnlyReordered);

// The ordered reader's two paths apart, on the same messages: all at once (where the
// processor has the instructions) and member after member.
template <bool kAllAtOnce>
void readOrderedPath(benchmark::State& state) {
  namespace json = mdp::json;
  if (kAllAtOnce && !json::detail::kMaskedPathUsable) {
    state.SkipWithError("this processor lacks AVX-512 VBMI2 or BMI2");
    return;
  }
  mdp::stream::MarketTick tick;
  size_t i = 0;
  for (auto _ : state) {
    const std::string_view m = kMessages[i++ & 3];
    const auto* begin = reinterpret_cast<const json::detail::Byte*>(m.data());
    const auto* end = begin + m.size();
    bool took = false;
    if constexpr (kAllAtOnce)
      took = json::detail::readOrderedMasked<mdp::stream::kMarketTickRecord>(begin, end, tick);
    else
      took = json::detail::readOrderedChain<mdp::stream::kMarketTickRecord>(begin, end, tick);
    benchmark::DoNotOptimize(took);
  }
}

void BM_ReadOrderedAllAtOnce(benchmark::State& state) {
  readOrderedPath<true>(state);
}
BENCHMARK(BM_ReadOrderedAllAtOnce);

void BM_ReadOrderedMemberAfterMember(benchmark::State& state) {
  readOrderedPath<false>(state);
}
BENCHMARK(BM_ReadOrderedMemberAfterMember);

}  // namespace

BENCHMARK_MAIN();
