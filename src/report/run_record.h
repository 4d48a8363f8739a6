#pragma once
// The finished record of one run, as plain values: what every report renderer reads and
// nothing else of the run. The run frame fills it; the renderers do not know how stages run.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "backend_client/pipeline_stats.h"
#include "platform/base/clock.h"
#include "report/feed_summary.h"
#include "report/verdict.h"
#include "storage_check/redis_probe.h"
#include "stream/test_stats.h"

namespace mdp::report {

enum class StageState { kNotRun, kOk, kFailed };

struct StageRecord {
  std::string_view name;   // "backend_health", "redis", ...
  std::string_view title;  // "Checking backend health", as the console heading says it
  StageState state = StageState::kNotRun;
  int64_t startMonoNs = 0;
  int64_t elapsedNs = 0;
  std::string error;  // the fatal text of a failed stage, secrets masked
  std::string cause;  // what lay under it, where known (console-safe, masked); empty: none
};

inline constexpr size_t kStageCount = 6;
inline constexpr size_t kCollectionStage = 4;  // index of stage 5 in RunRecord::stages

// The report file paths, one per format (see report_formats.h); empty: not written.
struct ReportPaths {
  std::string json;
  std::string junit;
  std::string metrics;
  std::string html;
  // -summary: not a format of the table, for it is appended to, never replaced
  // (report_files.h).
  std::string summary;

  bool any() const {
    return !json.empty() || !junit.empty() || !metrics.empty() || !html.empty() || !summary.empty();
  }
};

// The options as the reports show them, secrets masked.
struct ShownOptions {
  std::string backend;
  std::string redis;
  std::string ws;
  bool tokenGiven = false;
  Duration duration{};
  Duration maxLatency{};  // 0 or less: no limit
  Duration maxGap{};
  bool strict = false;
  bool verbose = false;
  // Where the backend keeps things: the paths, where the token travels (the query
  // parameter, empty for none, and the header's name, never its value), the Redis key
  // pattern and the login answer's token member.
  std::string statsPath;
  std::string loginPath;
  std::string wsPath;
  std::string tokenQuery;
  std::optional<std::string> tokenHeaderName;
  std::string redisKeyPattern;
  std::string loginTokenField;
  ReportPaths reports;
};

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

  // Stage 6: each symbol's list length, keyed by views of the keys of TestStats::Symbols.
  std::map<std::string_view, int64_t> stored;
  // Stage 6: the error of each symbol whose length query failed (its length shows 0),
  // console-safe with the run's secrets masked.
  std::map<std::string_view, std::string> storageErrors;
  // Stage 6 with -max-storage-lag: each symbol's newest stored tick (an error text
  // console-safe and masked).
  std::map<std::string_view, storage::NewestStored> newestStored;
  std::optional<backend::PipelineStats> firstProbe;   // the statistics stage 1 read
  std::optional<backend::PipelineStats> secondProbe;  // the statistics read after stage 6
  std::optional<int64_t> secondProbeNs;               // its wall time; unset when not made
  Verdict verdict;                                    // ERROR after a fatal stop
  int exitStatus = 0;
};

// Everything a renderer reads: the record, the counters of stage 5, the feed summary
// computed once from them, and the options as shown.
struct FinishedRun {
  const RunRecord& record;
  const stream::TestStats& stats;
  const FeedSummary& feed;
  const ShownOptions& options;
  int64_t nowWallNs = 0;  // when the reports are written
};

}  // namespace mdp::report
