/*
 * Builds the HTML page from a run whose symbols contain markup and checks the finished text. It
 * covers the title for a failed and a fatal run, the replaced marks, and the embedded data, which
 * must hold no raw "<".
 */
#include "report/html_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.h"

namespace mdp::report {
namespace {

// Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
size_t countOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page around the document: its title, the document in its script element, and feed
// text that cannot end that element or open a comment in it.
TEST(HtmlReportTest, EmbedsTheDocumentSoFeedTextCannotLeaveItsScriptElement) {
  const ShownOptions options;
  RunRecord record;
  stream::TestStats stats;
  stats.TicksReceived = 2;
  stats.Symbols = {{"</script><script>alert(1)</script>", 1}, {"<!--", 1}};
  // Indexing inserts a default timing entry, so summarizeFeed finds one for each symbol.
  stats.Timing.Symbols["</script><script>alert(1)</script>"];
  stats.Timing.Symbols["<!--"];
  const FeedSummary feed = summarizeFeed(stats);
  for (const bool fatal : {false, true}) {
    record.verdict = decideVerdict(
        {stats,
         feed,
         {},
         fatal ? std::optional<std::string>("Backend health check failed") : std::nullopt});
    const FinishedRun in{record, stats, feed, options};
    std::string page;
    std::string rest;
    // Spilled pieces arrive through the callback in order and what is left stays in `rest`, so
    // `rest` must be appended last.
    htmlReport(in, rest, [&page](std::string_view piece) { page += piece; });
    page += rest;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find(fatal ? "<title>mdp-e2e ERROR</title>" : "<title>mdp-e2e FAIL</title>"),
              std::string::npos);
    EXPECT_EQ(page.find("@TITLE@"), std::string::npos);
    EXPECT_EQ(page.find("@REPORT_JSON@"), std::string::npos);
    const std::string_view open = R"(<script type="application/json" id="report-data">)";
    const size_t from = page.find(open) + open.size();
    // The first end tag after the data closes the element, as in a browser; an unescaped one in a
    // symbol would cut the data short here.
    const size_t to = page.find("</script>", from);
    ASSERT_NE(to, std::string::npos);
    const std::string_view data = std::string_view(page).substr(from, to - from);
    EXPECT_EQ(data.find('<'), std::string_view::npos) << data;
    // The bracket before the name shows the rows layout, where a symbol is the first cell of its
    // array.
    EXPECT_NE(data.find(R"(["\u003c/script)"), std::string_view::npos) << data;
    EXPECT_NE(data.find(R"(["\u003c!--",)"), std::string_view::npos);
    EXPECT_EQ(countOf(page, "</script>"), 2u);  // the data's and the page script's own
    EXPECT_EQ(page.back(), '\n');
  }
}

}  // namespace
}  // namespace mdp::report
