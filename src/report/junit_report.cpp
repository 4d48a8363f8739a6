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

std::string seconds(int64_t ns) {
  return text::formatFixed(nsToSeconds(ns), 3);
}

struct Case {
  std::string name;
  std::string classname;
  int64_t ns = 0;
  enum { kPassed, kFailed, kSkipped } outcome = kPassed;
  std::string message;  // console-safe
};

std::vector<Case> cases(const RunRecord& r) {
  std::vector<Case> all;
  for (size_t i = 0; i < r.stages.size(); ++i) {
    const StageRecord& st = r.stages[i];
    Case c;
    c.name = std::to_string(i + 1) + ". " + std::string(st.title);
    c.classname = "mdp-e2e.stages";
    c.ns = st.elapsedNs;
    if (st.state == StageState::kFailed) {
      c.outcome = Case::kFailed;
      c.message = text::consoleSafe(st.error);
    } else if (st.state == StageState::kNotRun) {
      c.outcome = Case::kSkipped;
      c.message = "not run after the fatal stop";
    }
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
  const std::vector<Case> all = cases(r);
  int failures = 0;
  int skipped = 0;
  for (const Case& c : all) {
    failures += c.outcome == Case::kFailed;
    skipped += c.outcome == Case::kSkipped;
  }
  const std::string counts = " tests=\"" + std::to_string(all.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" +
                             seconds(r.endedMonoNs - r.startedMonoNs) + "\"";
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites name=\"mdp-e2e\"" + counts + ">\n";
  out += "  <testsuite name=\"mdp-e2e\" id=\"0\" package=\"mdp-e2e\" hostname=\"localhost\"" +
         counts + " timestamp=\"" + text::formatUtcTimestamp(r.startedWallNs).substr(0, 19) +
         "\">\n";
  out += "    <properties>\n";
  const ShownOptions& o = run.options;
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
    if (c.outcome == Case::kPassed) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    if (c.outcome == Case::kFailed) {
      out += "      <failure message=\"" + xml(c.message) + "\" type=\"" +
             (c.classname == "mdp-e2e.stages" ? "fatal" : "verdict") + "\">" + xml(c.message) +
             "</failure>\n";
    } else {
      out += "      <skipped message=\"" + xml(c.message) + "\"/>\n";
    }
    out += "    </testcase>\n";
  }
  out += "    <system-out/>\n    <system-err/>\n";
  out += "  </testsuite>\n</testsuites>\n";
}

}  // namespace mdp::report
