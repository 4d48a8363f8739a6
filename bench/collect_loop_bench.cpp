// The collection loop alone, with the network taken out: collectTicks() over realistic
// ticks held in memory, twenty symbols in turn as the feed server sends them, against the
// system clock. It measures what the loop costs per tick (decoding, counting per symbol,
// validating, and with "Measured" the feed timing), which stage 5 pays on top of the
// reads; a change to the loop shows here with far less noise than on a live feed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "instruments.h"
#include "platform/base/clock.h"
#include "platform/base/timer.h"
#include "platform/console/console.h"
#include "stream/collector.h"

namespace {

using mdp::stream::Message;

constexpr int kTicksPerPass = 10'000;

// Ticks as the feed server writes them, stamped now, with prices that move a little each
// time and spreads of the instrument's typical width.
std::vector<std::string> makeTicks(size_t count) {
  using mdp::bench::kInstruments;
  const std::string nowMs = std::to_string(mdp::SystemClock().wallNowNs() / 1'000'000);
  std::vector<std::string> ticks;
  ticks.reserve(count);
  char text[256];
  for (size_t i = 0; i < count; ++i) {
    const mdp::bench::Instrument& in = kInstruments[i % std::size(kInstruments)];
    const double mid = in.Price * (1.0 + static_cast<double>(i % 97) / 100'000.0);
    const double half = mid * in.SpreadBp / 20'000.0;
    const int n = std::snprintf(text, sizeof text, mdp::bench::kTickFormat, in.Name, in.Decimals,
                                mid - half, in.Decimals, mid + half, in.Decimals, 2 * half,
                                nowMs.c_str(), mdp::bench::kLiquidityProviders[i % 3]);
    ticks.emplace_back(text, static_cast<size_t>(n));
  }
  return ticks;
}

// The ticks over and over, each read "now" (a read time of 0: the loop reads the clock
// itself when it measures). Like the stream connection, it fills the loop's batch with
// every message it holds, up to the batch's size.
class CyclingSource final : public mdp::stream::MessageSource {
 public:
  explicit CyclingSource(const std::vector<std::string>& ticks) : ticks_(ticks) {}
  mdp::Result<Message> nextMessage(mdp::Duration) override {
    const std::string& t = ticks_[next_];
    next_ = next_ + 1 == ticks_.size() ? 0 : next_ + 1;
    return Message{t, 0};
  }
  mdp::Result<size_t> nextMessages(mdp::Duration, std::span<Message> batch) override {
    for (Message& m : batch) {
      m = Message{ticks_[next_], 0};
      next_ = next_ + 1 == ticks_.size() ? 0 : next_ + 1;
    }
    return batch.size();
  }

 private:
  const std::vector<std::string>& ticks_;
  size_t next_ = 0;
};

// Keeps no lines: the real console's writes are the system's cost, not the loop's.
class NullConsole final : public mdp::console::Console {
 public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  void fatal(std::string_view) override {}
};

// `activity`: the symbols that keep their ticks per second, as with -json or -html.
void collect(benchmark::State& state, bool measure, size_t activity = 0) {
  const std::vector<std::string> ticks = makeTicks(4'000);
  CyclingSource source(ticks);
  const mdp::SystemClock clock;
  NullConsole console;
  int64_t valid = 0;
  int64_t received = 0;
  for (auto _ : state) {
    mdp::stream::TestStats stats;
    mdp::CountingTimer timer(kTicksPerPass);
    // A real run's collection starts now: the slots of the activity rows count from here.
    stats.StartTime = clock.now();
    mdp::stream::collectTicks(source, timer, clock, console, stats, measure,
                              mdp::stream::kDefaultMaxSymbols, activity);
    valid += stats.TicksValid;
    received += stats.TicksReceived;
  }
  if (valid != received || received != kTicksPerPass * static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a tick was rejected");
  state.SetItemsProcessed(received);
}

void BM_CollectTicks(benchmark::State& state) {
  collect(state, false);
}
void BM_CollectTicksMeasured(benchmark::State& state) {
  collect(state, true);
}
void BM_CollectTicksMeasuredWithActivity(benchmark::State& state) {
  collect(state, true, mdp::stream::kActivitySymbolCap);
}
BENCHMARK(BM_CollectTicks);
BENCHMARK(BM_CollectTicksMeasured);
BENCHMARK(BM_CollectTicksMeasuredWithActivity);

}  // namespace

BENCHMARK_MAIN();
