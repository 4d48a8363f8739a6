/*
 * Flattens a finished run into one list of cases, the stages first and the verdict's checks after
 * them, and then prints that list as JUnit XML. The totals are counted from the same list that is
 * printed, so they agree with the elements. A Case holds text that is not yet escaped for XML;
 * escaping happens once, when the text is written. The whole document is appended to out and the
 * sink is not used.
 */
#include "report/junit_report.h"

#include <vector>

#include "platform/base/units.h"
#include "platform/text/console_safe.h"
#include "platform/text/duration.h"
#include "platform/text/format.h"
#include "platform/text/markup.h"

namespace mdp::report {
namespace {

std::string xml(std::string_view text) {
  std::string out;
  text::appendXmlEscaped(out, text);
  return out;
}

// Three decimals, so 1,500,000,000 ns gives "1.500" and a duration far below a millisecond gives
// "0.000".
std::string seconds(int64_t ns) {
  return text::formatFixed(nsToSeconds(ns), 3);
}

// Starts as passed with no time and no evidence, so cases() sets only what differs. The verdict's
// checks have no duration and keep the 0.
struct Case {
  std::string name;
  std::string classname;
  int64_t ns = 0;
  enum { kPassed, kFailed, kSkipped } outcome = kPassed;
  std::string message;  // console-safe
  std::string cause;    // a failed stage's underlying cause (console-safe, masked); may be empty
  std::vector<std::string> err;  // evidence that does not fail the case: its system-err lines
};

// What stage 5 and stage 6 saw that does not fail them: the feed's early end and the
// lengths that could not be read (shown as 0), as the -verbose console shows them.
std::vector<std::string> evidence(const FinishedRun& run, size_t stage) {
  std::vector<std::string> lines;
  if (stage == kCollectionStage && run.feed.lost)
    lines.push_back(feedLostText(*run.feed.lost, 0));
  if (stage == kCollectionStage + 1 && !run.record.storageErrors.empty()) {
    lines.emplace_back("Storage errors (shown as 0 ticks stored):");
    // Symbols come from the feed and may hold control characters: an escape character is shown as
    // the four characters \x1b here, and XML escaping follows on writing.
    for (const auto& [symbol, error] : run.record.storageErrors)
      lines.push_back("  " + text::consoleSafe(symbol) + ": " + error);
  }
  return lines;
}

std::vector<Case> cases(const FinishedRun& run) {
  const RunRecord& r = run.record;
  std::vector<Case> all;
  for (size_t i = 0; i < r.stages.size(); ++i) {
    const StageRecord& st = r.stages[i];
    Case c;
    c.name = std::to_string(i + 1) + ". " + std::string(st.title);
    c.classname = "mdp-e2e.stages";
    c.ns = st.elapsedNs;
    // A stage that went well matches neither branch and stays passed.
    if (st.state == StageState::kFailed) {
      c.outcome = Case::kFailed;
      // The error may end in a line break, which consoleSafe turns into a visible \n; the cause is
      // stored as it is, being console-safe already.
      c.message = text::consoleSafe(st.error);
      c.cause = st.cause;
    } else if (st.state == StageState::kNotRun) {
      c.outcome = Case::kSkipped;
      c.message = "not run after the fatal stop";
    }
    // Covers failed stages as well as passed ones, so a case can carry both a failure and a
    // system-err. A stage that did not run has nothing to report.
    if (st.state != StageState::kNotRun)
      c.err = evidence(run, i);
    all.push_back(std::move(c));
  }
  for (const Check& check : r.verdict.checks) {
    Case c;
    c.name = check.name;
    c.classname = "mdp-e2e.verdict";
    if (check.state == Check::State::kNotJudged) {
      c.outcome = Case::kSkipped;
      c.message = "no verdict after the fatal stop";
    } else if (check.state == Check::State::kFailed) {
      c.outcome = Case::kFailed;
      c.message = check.failure.text;
    }
    all.push_back(std::move(c));
  }
  return all;
}

}  // namespace

void junitReport(const FinishedRun& run, std::string& out, const TextSink&) {
  const RunRecord& r = run.record;
  const std::vector<Case> all = cases(run);
  int failures = 0;
  int skipped = 0;
  for (const Case& c : all) {
    // Adds 0 or 1. Evidence alone does not count as a failure, and a fatal stop counts here too,
    // which is why errors is a constant 0 below.
    failures += c.outcome == Case::kFailed;
    skipped += c.outcome == Case::kSkipped;
  }
  // Shared by both outer elements, since there is a single suite and their totals are the same.
  const std::string counts = " tests=\"" + std::to_string(all.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" +
                             seconds(r.endedMonoNs - r.startedMonoNs) + "\"";
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"mdp-e2e\"" + counts + ">\n";
  // Nineteen characters are the length of YYYY-MM-DDTHH:MM:SS, so whatever follows the seconds is
  // cut off.
  out += "  <testsuite name=\"mdp-e2e\" id=\"0\" package=\"mdp-e2e\" hostname=\"localhost\"" +
         counts + " timestamp=\"" + text::formatUtcTimestamp(r.startedWallNs).substr(0, 19) +
         "\">\n";
  out += "    <properties>\n";
  const ShownOptions& o = run.options;
  // The pairs in the braced list must all have one type, which is why the verdict's text is
  // converted to a string.
  for (const auto& [name, value] :
       {std::pair{"backend", o.backend}, std::pair{"redis", o.redis}, std::pair{"ws", o.ws},
        std::pair{"duration", text::formatDuration(o.duration)},
        std::pair{"verdict", std::string(verdictText(r.verdict))}}) {
    out += "      <property name=\"" + xml(name) + "\" value=\"" + xml(value) + "\"/>\n";
  }
  out += "    </properties>\n";
  for (const Case& c : all) {
    out += "    <testcase name=\"" + xml(c.name) + "\" classname=\"" + xml(c.classname) +
           "\" time=\"" + seconds(c.ns) + "\"";
    // A case with evidence needs a body even when it passed.
    if (c.outcome == Case::kPassed && c.err.empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    if (c.outcome == Case::kFailed) {
      // The type is chosen by comparing the class name, so the literal set in cases() and this one
      // must change together. The message is written twice, as the attribute and as the start of
      // the element's text, where the cause can follow on its own line.
      out += "      <failure message=\"" + xml(c.message) + "\" type=\"" +
             (c.classname == "mdp-e2e.stages" ? "fatal" : "verdict") + "\">" + xml(c.message);
      if (!c.cause.empty())
        out += "\ncause: " + xml(c.cause);
      out += "</failure>\n";
    } else if (c.outcome == Case::kSkipped) {
      out += "      <skipped message=\"" + xml(c.message) + "\"/>\n";
    }
    if (!c.err.empty()) {
      out += "      <system-err>";
      for (const std::string& line : c.err) out += xml(line) + "\n";
      out += "</system-err>\n";
    }
    out += "    </testcase>\n";
  }
  out += "    <system-out/>\n    <system-err/>\n";
  out += "  </testsuite>\n</testsuites>\n";
}

}  // namespace mdp::report
