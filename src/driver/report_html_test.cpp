/*
 * Builds reports from hand-made run data and checks the finished text. Both tests join the pieces
 * given to the sink with the text left in the string at the end, in that order, since neither part
 * is a whole document alone. The first looks at the HTML page with hostile symbol names, once with
 * a verdict and once after a fatal stop; the second makes the JSON long enough to be split and
 * parses the joined result.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/report_files.h"
#include "platform/json/reader.h"

namespace mdp::driver {
namespace {

// Moves on by one character after a match, so overlapping matches count too.
size_t countOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The page around the document: its title, the document in its script element, and feed
// text that cannot end that element or open a comment in it.
TEST(HtmlReportTest, EmbedsTheDocumentSoFeedTextCannotLeaveItsScriptElement) {
  Options options;
  RunRecord record;
  stream::TestStats stats;
  stats.TicksReceived = 2;
  stats.Symbols = {{"</script><script>alert(1)</script>", 1}, {"<!--", 1}};
  // Indexing is enough to create a default timing entry, so both maps hold the same symbols when
  // summarizeFeed reads them.
  stats.Timing.Symbols["</script><script>alert(1)</script>"];
  stats.Timing.Symbols["<!--"];
  const FeedSummary feed = summarizeFeed(stats);
  for (const bool fatal : {false, true}) {
    if (fatal)
      record.verdict.reset();
    else
      record.verdict = Verdict{false, {"  Reason: Insufficient data received"}};
    const ReportInput in{options,
                         record,
                         stats,
                         feed,
                         fatal ? "Backend health check failed" : "",
                         0,
                         [](std::string_view t) { return std::string(t); }};
    std::string page;
    std::string rest;
    htmlReport(in, rest, [&page](std::string_view piece) { page += piece; });
    page += rest;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find(fatal ? "<title>mdp-e2e ERROR</title>" : "<title>mdp-e2e FAIL</title>"),
              std::string::npos);
    EXPECT_EQ(page.find("@TITLE@"), std::string::npos);
    EXPECT_EQ(page.find("@REPORT_JSON@"), std::string::npos);
    const std::string_view open = R"(<script type="application/json" id="report-data">)";
    const size_t from = page.find(open) + open.size();
    const size_t to = page.find("</script>", from);
    ASSERT_NE(to, std::string::npos);
    const std::string_view data = std::string_view(page).substr(from, to - from);
    // Stricter than looking for an end tag: no '<' at all may remain in the data. The next two
    // checks show that the names were escaped and not dropped, each as the first value of its row.
    EXPECT_EQ(data.find('<'), std::string_view::npos) << data;
    EXPECT_NE(data.find(R"(["\u003c/script)"), std::string_view::npos) << data;
    EXPECT_NE(data.find(R"(["\u003c!--",)"), std::string_view::npos);
    EXPECT_EQ(countOf(page, "</script>"), 2u);  // the data's and the page script's own
    EXPECT_EQ(page.back(), '\n');
  }
}

// A long run: a rate series and many symbols, so that the builders spill their text in
// pieces between the elements of the lists; both layouts still read as one JSON value.
TEST(HtmlReportTest, ADocumentWrittenInPiecesIsOneJsonValueInBothLayouts) {
  constexpr int64_t kS = 1'000'000'000;
  Options options;
  RunRecord record;
  record.verdict = Verdict{true, {}};
  // Without this the collection counts as not ended and the tick rate is written as null, leaving
  // the series untested.
  record.stages[4].state = StageState::kOk;
  stream::TestStats stats;
  stats.Timing.Rate = stream::TickRateSeries(0, kS, stream::kRatePointCap);
  for (int64_t t = 0; t < 30'000; ++t) stats.Timing.Rate.add(t * kS, t % 7 == 0 ? 1 : 0);
  stats.Timing.Rate.finish(30'000 * kS);
  for (int i = 0; i < 3'000; ++i) {
    const auto entry = stats.Symbols.emplace("SYM" + std::to_string(i), 1).first;
    stats.Timing.Symbols[entry->first];
  }
  const FeedSummary feed = summarizeFeed(stats);
  const ReportInput in{
      options, record, stats, feed, "", 0, [](std::string_view t) { return std::string(t); }};
  for (const SymbolLayout layout : {SymbolLayout::kObjects, SymbolLayout::kRows}) {
    std::string doc;
    std::string rest;
    int pieces = 0;
    jsonDocument(in, layout, rest, [&](std::string_view piece) {
      doc += piece;
      ++pieces;
    });
    doc += rest;
    // More than two pieces means at least three spills of 65,536 bytes or more, so the commas at
    // several joins are tested.
    EXPECT_GT(pieces, 2);
    const Result<size_t> end = json::checkSyntax(doc, json::ReadMode::kMessage);
    ASSERT_TRUE(end) << end.error().text();
    // The value must end where the text ends, so nothing is left over after it.
    EXPECT_EQ(*end, doc.size());
  }
}

}  // namespace
}  // namespace mdp::driver
