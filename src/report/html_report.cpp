// The page carries its style, its script and the run's JSON document inline, so it opens
// from a file with nothing else. The page draws every section from the document with DOM
// text nodes, never from markup, so feed text cannot become markup; the document itself is
// made safe to sit in its script element.

#include "report/html_report.h"

#include <string>
#include <string_view>

#include "platform/text/markup.h"
#include "report/json_report.h"

namespace mdp::report {
namespace {

#include "report/report_page.inc"

constexpr std::string_view kTitleMark = "@TITLE@";
constexpr std::string_view kDataMark = "@REPORT_JSON@";

}  // namespace

void htmlReport(const FinishedRun& run, std::string& out, const TextSink& spill) {
  const size_t title = kReportPage.find(kTitleMark);
  const size_t data = kReportPage.find(kDataMark);
  out.append(kReportPage.substr(0, title));
  out.append("mdp-e2e ");
  out.append(verdictText(run.record.verdict));
  out.append(kReportPage.substr(title + kTitleMark.size(), data - title - kTitleMark.size()));
  // The document passes through in the pieces its builder spills, each made safe on the way.
  std::string doc;
  jsonDocument(run, SymbolLayout::kRows, doc, [&](std::string_view piece) {
    text::appendScriptSafeJson(out, piece);
    spill(out);
    out.clear();
  });
  text::appendScriptSafeJson(out, doc);
  out.append(kReportPage.substr(data + kDataMark.size()));
}

}  // namespace mdp::report
