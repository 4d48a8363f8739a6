/*
 * Builds runs by hand, renders them with jsonDocument and checks the text, either with the JSON
 * syntax checker or by searching for exact fragments. A run is a RunRecord, the TestStats, a
 * FeedSummary and the options; where the feed matters, the summary is derived from the stats only
 * after they are complete. The fragments fix field names, field order and number format together,
 * so a field renamed or moved inside one makes the search fail.
 */
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/json/reader.h"
#include "platform/text/format.h"

namespace mdp::report {
namespace {

// Joins the pieces handed to the sink, in call order, with the tail that jsonDocument leaves in
// rest; without that tail the document would be cut short. The counter is increased per sink call
// and not reset here, so the caller starts it at 0.
std::string render(const FinishedRun& run, SymbolLayout layout, int* pieces = nullptr) {
  std::string doc;
  std::string rest;
  jsonDocument(run, layout, rest, [&](std::string_view piece) {
    doc += piece;
    if (pieces != nullptr)
      ++*pieces;
  });
  return doc + rest;
}

// A long run: a rate series and many symbols, so that the builder spills its text in
// pieces between the elements of the lists; both layouts still read as one JSON value.
TEST(JsonReportTest, ADocumentWrittenInPiecesIsOneJsonValueInBothLayouts) {
  // Times in the stats are nanoseconds, so this is one second.
  constexpr int64_t kS = 1'000'000'000;
  const ShownOptions options;
  RunRecord record;
  record.stages[kCollectionStage].state = StageState::kOk;
  stream::TestStats stats;
  stats.Timing.Rate = stream::TickRateSeries(0, kS, stream::kRatePointCap);
  // One call per second over 30,000 seconds, with 1 as the second argument at t = 0, 7, 14 and so
  // on and 0 in between, so both values occur in the series.
  for (int64_t t = 0; t < 30'000; ++t) stats.Timing.Rate.add(t * kS, t % 7 == 0 ? 1 : 0);
  stats.Timing.Rate.finish(30'000 * kS);
  for (int i = 0; i < 3'000; ++i) {
    // The timing entry below is keyed with the string that stats.Symbols holds, not with the
    // temporary built here, so a key that merely views its text still has an owner. The bare index
    // expression there is enough to create the entry.
    const auto entry = stats.Symbols.emplace("SYM" + std::to_string(i), 1).first;
    stats.Timing.Symbols[entry->first];
  }
  const FeedSummary feed = summarizeFeed(stats);
  // The last member is the fatal text; nullopt means that the run was not stopped early.
  record.verdict = decideVerdict({stats, feed, {}, std::nullopt});
  for (const SymbolLayout layout : {SymbolLayout::kObjects, SymbolLayout::kRows}) {
    int pieces = 0;
    const std::string doc = render({record, stats, feed, options}, layout, &pieces);
    // Guards the point of the test: a document that never left the builder in pieces would pass
    // the syntax check without showing anything about the seams.
    EXPECT_GT(pieces, 2);
    const Result<size_t> end = json::checkSyntax(doc, json::ReadMode::kMessage);
    // Stops the test here on a syntax error, because the position below exists only in a
    // successful result.
    ASSERT_TRUE(end) << end.error().text();
    // The checker returns where the value ended; comparing that with the size also catches extra
    // text after a complete value.
    EXPECT_EQ(*end, doc.size());
  }
}

bool has(const std::string& doc, std::string_view part) {
  return doc.find(part) != std::string::npos;
}

// The two layouts carry the same fields of a symbol with the same values: the rows layout
// names its columns once, the latency group flattened into "latency_" columns.
TEST(JsonReportTest, BothLayoutsCarryTheSameSymbolFields) {
  const ShownOptions options;
  RunRecord record;
  stream::TestStats stats;
  // EURUSD gets a latency sample below and QUIET gets a timing entry without one, which covers
  // both the filled and the null form of the latency group.
  stats.Symbols = {{"EURUSD", 3}, {"QUIET", 1}};
  stats.Timing.Symbols["EURUSD"].Latency.add(4'000'000);
  stats.Timing.Symbols["QUIET"];
  // QUIET has a stored length of 0 together with an error, so the report must show both: the error
  // is what tells an unread length from an empty list.
  record.stored = {{"EURUSD", 7}, {"QUIET", 0}};
  record.storageErrors = {{"QUIET", "NOPERM no permissions"}};
  const FeedSummary feed = summarizeFeed(stats);
  const FinishedRun run{record, stats, feed, options};
  const std::string objects = render(run, SymbolLayout::kObjects);
  const std::string rows = render(run, SymbolLayout::kRows);
  // With a single sample the p50, p99 and maximum print as the same text. Taking that text from
  // the summary keeps the test independent of how exactly the summary holds 4 ms.
  const std::string ms = text::formatShortest(feed.symbols[0].p50Ms);
  // The objects layout names the seven rule counts; the rows layout writes the same counts by
  // position, as an array of seven zeros.
  constexpr std::string_view kRules =
      R"("empty_symbol":0,"bid_not_positive":0,"ask_not_positive":0,"bid_not_below_ask":0,)"
      R"("spread_above_50bp":0,"zero_timestamp":0,"older_than_60s":0)";
  EXPECT_TRUE(has(
      objects, R"("symbols":[{"symbol":"EURUSD","received":3,"valid":3,"invalid":0,)"
               R"("invalid_by_rule":{)" +
                   std::string(kRules) +
                   R"(},"stored":7,"storage_error":null,"first_tick_ms":0,"longest_silence_ms":0,)"
                   R"("latency":{"samples":1,"p50_ms":)" +
                   ms + R"(,"p99_ms":)" + ms + R"(,"max_ms":)" + ms + "}},"))
      << objects;
  // The closing bracket at the end of this fragment also shows that QUIET is the last symbol in
  // the list.
  EXPECT_TRUE(
      has(objects, R"({"symbol":"QUIET","received":1,"valid":1,"invalid":0,)"
                   R"("invalid_by_rule":{)" +
                       std::string(kRules) +
                       R"(},"stored":0,"storage_error":"NOPERM no permissions","first_tick_ms":0,)"
                       R"("longest_silence_ms":0,)"
                       R"("latency":null}])"))
      << objects;
  // Thirteen columns, and thirteen values in both rows. Where the objects layout has one null for
  // QUIET's latency, the row needs four, or its values would no longer line up with the column
  // names.
  EXPECT_TRUE(has(
      rows,
      R"("symbol_columns":["symbol","received","valid","invalid",)"
      R"("invalid_by_rule","stored","storage_error","first_tick_ms","longest_silence_ms",)"
      R"("latency_samples","latency_p50_ms","latency_p99_ms","latency_max_ms"],)"
      R"("symbol_rows":[["EURUSD",3,3,0,[0,0,0,0,0,0,0],7,null,0,0,1,)" +
          ms + "," + ms + "," + ms +
          R"(],["QUIET",1,1,0,[0,0,0,0,0,0,0],0,"NOPERM no permissions",0,0,null,null,null,null]])"))
      << rows;
  EXPECT_FALSE(has(objects, "symbol_rows"));
  // Holds because this run has no verdict reasons and no symbol activity; both of those use a
  // "symbols" key of their own in either layout.
  EXPECT_FALSE(has(rows, R"("symbols")"));
}

// The kept symbols' ticks per slot, in the symbols' byte order, with the count of symbols
// that kept none; null when the collection did not end.
TEST(JsonReportTest, SymbolActivityListsTheKeptRowsInSymbolOrder) {
  constexpr int64_t kS = 1'000'000'000;
  const ShownOptions options;
  RunRecord record;
  record.stages[kCollectionStage].state = StageState::kOk;
  stream::TestStats stats;
  stats.Symbols = {{"USDJPY", 2}, {"EURUSD", 1}, {"LATE", 1}};
  // Two of the three symbols keep their activity. LATE has a timing entry with no activity, and is
  // the one counted by "more_symbols".
  for (const char* name : {"USDJPY", "EURUSD"}) {
    auto& activity = stats.Timing.Symbols[name].Activity;
    activity = std::make_unique<stream::SymbolActivity>(0, kS, stream::kActivityCellCap);
  }
  stats.Timing.Symbols["LATE"];
  // With slots of one second, ticks at 0 s and 2 s give USDJPY [1,0,1], and the tick at 1 s gives
  // EURUSD [0,1,0].
  stats.Timing.Symbols["USDJPY"].Activity->add(0, 0);
  stats.Timing.Symbols["USDJPY"].Activity->add(2 * kS, 0);
  stats.Timing.Symbols["EURUSD"].Activity->add(kS, 0);
  for (auto& [name, timing] : stats.Timing.Symbols) {
    // LATE's pointer is null. Finishing at 3 s is what makes the lists three slots long, including
    // EURUSD's last slot, which had no tick.
    if (timing.Activity)
      timing.Activity->finish(3 * kS);
  }
  const FeedSummary feed = summarizeFeed(stats);
  const FinishedRun run{record, stats, feed, options};
  // EURUSD comes first although USDJPY was filled first, so the order is that of the names and not
  // of insertion.
  constexpr std::string_view kActivity =
      R"("symbol_activity":{"slot_ms":1000,"more_symbols":1,"symbols":[)"
      R"({"symbol":"EURUSD","ticks":[0,1,0]},{"symbol":"USDJPY","ticks":[1,0,1]}]},)";
  EXPECT_TRUE(has(render(run, SymbolLayout::kObjects), kActivity));
  EXPECT_TRUE(has(render(run, SymbolLayout::kRows), kActivity));
  // The run refers to this record instead of holding a copy, so changing the state here is enough
  // for the next render to see it.
  record.stages[kCollectionStage].state = StageState::kFailed;
  EXPECT_TRUE(has(render(run, SymbolLayout::kObjects), R"("symbol_activity":null,)"));
}

// After a fatal stop: the stage's error, the later stages skipped, no second probe, and the
// verdict ERROR with the fatal text as its one reason.
TEST(JsonReportTest, AFatalStopShowsTheFailedStageAndError) {
  ShownOptions options;
  options.backend = "http://b";
  options.reports.junit = "r.xml";
  // Just the first two stages are filled in; the others keep their default state, which the report
  // shows as skipped with a null time.
  RunRecord record;
  record.stages[0].state = StageState::kOk;
  // 1,500,000 ns is shown as 1.5 ms, and the 2,000,000 ns of the next stage as 2, without a
  // fraction.
  record.stages[0].elapsedNs = 1'500'000;
  record.stages[1].state = StageState::kFailed;
  record.stages[1].elapsedNs = 2'000'000;
  record.stages[1].error = "Redis connection failed: EOF";
  record.stages[1].cause = "read tcp: connection reset";
  record.exitStatus = 1;
  const stream::TestStats stats;
  const FeedSummary feed;
  // The fatal text becomes the verdict's single reason, with null for both value and limit since
  // nothing was measured against a limit.
  record.verdict = decideVerdict({stats, feed, {}, "Redis connection failed: EOF"});
  const std::string doc = render({record, stats, feed, options}, SymbolLayout::kObjects);
  EXPECT_TRUE(
      has(doc, R"("options":{"backend":"http://b","redis":"","ws":"","token_given":false,)"));
  EXPECT_TRUE(has(doc,
                  R"("stages":[{"name":"backend_health","ok":true,"skipped":false,)"
                  R"("milliseconds":1.5,"error":null,"cause":null},{"name":"redis","ok":false,)"
                  R"("skipped":false,"milliseconds":2,"error":"Redis connection failed: )"
                  R"(EOF","cause":"read tcp: connection reset"},{"name":"authentication",)"
                  R"("ok":false,"skipped":true,"milliseconds":null,"error":null,"cause":null},)"))
      << doc;
  EXPECT_TRUE(has(doc, R"("second_probe_ms":null,"counters":)"));
  EXPECT_TRUE(has(doc, R"("duration_ms":null,"throughput_per_second":null})"));
  EXPECT_TRUE(has(doc,
                  R"("tick_rate":null,"feed":{"lost":null},"symbol_activity":null,"symbols":[],)"
                  R"("pipeline_stats":null,)"));
  // The raw string runs through the closing brace and a line break, which fixes "exit_status" as
  // the last field and a newline after the document.
  EXPECT_TRUE(has(
      doc,
      R"("verdict":"ERROR","reasons":[{"code":"fatal_stop","text":"Redis connection failed: EOF",)"
      R"("value":null,"limit":null,"symbols":[]}],)"
      R"("exit_status":1}
)"));
}

}  // namespace
}  // namespace mdp::report
