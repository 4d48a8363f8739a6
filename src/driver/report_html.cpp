// The HTML report: one page with its style, its script and the run's JSON document inline,
// so it opens from a file with nothing else. The page draws every section from the
// document with DOM text nodes, never from markup, so feed text cannot become markup; the
// document itself is made safe to sit in its script element.

#include <string>
#include <string_view>

#include "driver/report_files.h"
#include "platform/text/markup.h"

namespace mdp::driver {
namespace {

#include "driver/report_page.inc"

constexpr std::string_view kTitleMark = "@TITLE@";
constexpr std::string_view kDataMark = "@REPORT_JSON@";

}  // namespace

std::string htmlReport(const ReportInput& in) {
  const std::string doc = jsonDocument(in, SymbolLayout::kRows);
  const size_t title = kReportPage.find(kTitleMark);
  const size_t data = kReportPage.find(kDataMark);
  std::string page;
  page.reserve(kReportPage.size() + doc.size() + doc.size() / 64);
  page.append(kReportPage.substr(0, title));
  page.append("mdp-e2e ");
  page.append(verdictText(in.record));
  page.append(kReportPage.substr(title + kTitleMark.size(), data - title - kTitleMark.size()));
  text::appendScriptSafeJson(page, doc);
  page.append(kReportPage.substr(data + kDataMark.size()));
  return page;
}

}  // namespace mdp::driver
