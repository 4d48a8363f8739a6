#pragma once
// What one run did, as plain values, beside the counters of stage 5 (TestStats): the
// stages' outcomes and wall times, what stage 6 read, the verdict. The run frame fills it;
// every report writer reads it and nothing else of the run.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend_client/pipeline_stats.h"
#include "driver/verdict.h"

namespace mdp::driver {

enum class StageState { kNotRun, kOk, kFailed };

struct StageRecord {
  std::string_view name;   // "backend_health", "redis", ...
  std::string_view title;  // "Checking backend health", as the console heading says it
  StageState state = StageState::kNotRun;
  int64_t startMonoNs = 0;
  int64_t elapsedNs = 0;
  std::string error;  // the fatal text of a failed stage
};

inline constexpr size_t kStageCount = 6;

struct RunRecord {
  RunRecord() {
    constexpr std::string_view kNames[kStageCount][2] = {
        {"backend_health", "Checking backend health"}, {"redis", "Checking Redis"},
        {"authentication", "Authentication"},          {"websocket", "Connecting WebSocket"},
        {"collection", "Receiving market data"},       {"storage", "Verifying Redis storage"}};
    for (size_t i = 0; i < kStageCount; ++i) {
      stages[i].name = kNames[i][0];
      stages[i].title = kNames[i][1];
    }
  }

  int64_t startedWallNs = 0;
  int64_t startedMonoNs = 0;
  int64_t endedMonoNs = 0;
  std::array<StageRecord, kStageCount> stages;
  int current = -1;  // the stage in progress, -1 before the first

  // Stage 6: each symbol's list length, keyed by views of the keys of TestStats::Symbols.
  std::map<std::string_view, int64_t> stored;
  std::optional<backend::PipelineStats> firstProbe;   // the statistics stage 1 read
  std::optional<backend::PipelineStats> secondProbe;  // the statistics read after stage 6
  std::optional<Verdict> verdict;                     // absent after a fatal stop
  int exitStatus = 0;
};

}  // namespace mdp::driver
