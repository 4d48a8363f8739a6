#include "stream/collector.h"

#include <array>
#include <cstring>
#include <string>

#include "stream/market_tick.h"

namespace mdp::stream {
namespace {

// Finds a symbol's counter in front of the map: a feed repeats a few symbols, so a small
// direct-mapped cache keyed by a cheap hash of the first bytes answers most ticks with one
// short compare. The map's values never move, so the cache can point into it.
class SymbolTally {
 public:
  explicit SymbolTally(SymbolCounts& counts) : counts_(counts) {}

  void add(std::string_view symbol) {
    Slot& slot = slots_[slotFor(symbol)];
    if (slot.count == nullptr || !sameBytes(slot.key, symbol)) {
      auto it = counts_.find(symbol);
      if (it == counts_.end()) it = counts_.emplace(std::string(symbol), 0).first;
      slot.key.assign(symbol);
      slot.count = &it->second;
    }
    ++*slot.count;
  }

 private:
  static constexpr size_t kSlots = 256;
  struct Slot {
    std::string key;
    int64_t* count = nullptr;
  };

  // Symbols are short: a plain loop beats a call into the library's memcmp.
  static bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  static size_t slotFor(std::string_view s) {
    uint64_t h = 1469598103934665603ull ^ s.size();  // FNV-1a over at most 16 bytes
    const size_t n = s.size() < 16 ? s.size() : 16;
    for (size_t i = 0; i < n; ++i) {
      h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29)) % kSlots;
  }

  SymbolCounts& counts_;
  std::array<Slot, kSlots> slots_;
};

// Exactly "market_tick", byte for byte; a fixed-size compare the compiler does inline.
bool isTickType(const std::string& type) {
  constexpr std::string_view kTickType = "market_tick";
  return type.size() == kTickType.size() &&
         std::memcmp(type.data(), kTickType.data(), kTickType.size()) == 0;
}

}  // namespace

void collectTicks(MessageSource& source, OneShotTimer& timer, const Clock& clock,
                  console::Console& console, TestStats& stats) {
  MarketTick tick;  // one record, reused: decoding resets it and keeps its capacity
  SymbolTally tally(stats.Symbols);
  while (!timer.expired()) {
    const Result<std::string_view> message = source.nextMessage(kReadLimit);
    if (!message) {
      timer.waitExpired();
      break;
    }
    if (!decodeTick(*message, tick).ok()) continue;
    if (!isTickType(tick.Type)) continue;

    ++stats.TicksReceived;
    tally.add(tick.Symbol);

    if (validateTick(tick, clock)) {
      ++stats.TicksValid;
    } else {
      ++stats.TicksInvalid;
      console.out("   Invalid tick: " + tickText(tick));
    }
    if (stats.TicksReceived % 500 == 0) {
      console.out("   Received " + std::to_string(stats.TicksReceived) + " ticks, " +
                  std::to_string(stats.TicksValid) + " valid");
    }
  }
  source.releaseMemory();
}

}  // namespace mdp::stream
