/*
 * Builds one text line from a finished run by appending its fields in a fixed order, the verdict's
 * reasons last so that the fixed fields stay at the front.
 */
#include "report/run_line.h"

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/format.h"

namespace mdp::report {

std::string runLine(const RunRecord& record, const stream::TestStats& stats,
                    const FeedSummary& feed) {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" without its milliseconds.
  std::string line = text::formatUtcTimestamp(record.startedWallNs).substr(0, 19) + "Z ";
  line += verdictText(record.verdict);
  line += ' ';
  line += text::formatFixed(nsToSeconds(record.endedMonoNs - record.startedMonoNs), 1);
  line += "s ";
  line += std::to_string(stats.TicksReceived);
  line += " ticks p99 ";
  if (feed.latencyCount == 0) {
    line += '-';
  } else {
    // Tenths of a millisecond, or thousandths below one millisecond.
    const double ms = static_cast<double>(feed.p99Ns) / 1e6;
    // 1'240'000 ns is 1.24 ms and prints as 1.2ms; 85'400 ns is 0.0854 ms and prints as 0.085ms,
    // which one decimal would round to 0.1.
    line += text::formatFixed(ms, ms < 1 ? 3 : 1);
    line += "ms";
  }
  for (const Reason& reason : record.verdict.reasons) {
    line += "; ";
    line += text::consoleSafe(reason.text);
  }
  return line;
}

}  // namespace mdp::report
