#pragma once
// The one line a run of the long-running probe prints on standard output:
// "2026-12-16T00:10:00Z PASS 30.0s 6012 ticks p99 1.2ms", then "; <text>" for each reason
// of the verdict (the fatal text of an ERROR).

#include <string>

#include "report/run_record.h"

namespace mdp::report {

// The run's start (UTC, whole seconds), verdict, wall time, ticks received, the p99 tick
// latency ("p99 -" when no tick had one) and the reasons, console-safe.
std::string runLine(const RunRecord& record, const stream::TestStats& stats,
                    const FeedSummary& feed);

}  // namespace mdp::report
