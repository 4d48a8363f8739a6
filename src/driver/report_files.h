#pragma once
// The report files a run writes when asked: -json, -junit and -metrics. Each is built from
// the run's plain record (RunRecord, TestStats, the options) and written whole, also after
// a fatal stop. No report holds the token, the login password or a URL's password.

#include <functional>
#include <string>
#include <string_view>

#include "driver/feed_summary.h"
#include "driver/run_context.h"
#include "platform/console/console.h"

namespace mdp::driver {

// Checks at start that each requested report file can be written (its folder exists and
// takes a new file; it is absent, a regular file or a link to one) and that no two name the
// same file. Returns the one line to print, naming the option, the file and the reason (for
// a second option naming a file, the later in the order -json, -junit, -metrics, -html, and
// "same file as -json"); empty when all can be written.
std::string checkReportFiles(const Options& options);

// Writes the requested files. A file that cannot be written gets one line on standard
// error; returns false when any could not be written.
bool writeReportFiles(RunContext& ctx);

// Called by the fatal stop before it ends the process: the stage in progress failed with
// `message`, later stages did not run, and the verdict is ERROR with exit status 1.
void writeReportFilesAtFatalStop(RunContext& ctx, std::string_view message);

// Everything the text builders read, secrets already taken out of the texts.
struct ReportInput {
  const Options& options;
  const RunRecord& record;
  const stream::TestStats& stats;
  const FeedSummary& feed;
  std::string fatalText;  // the fatal stop's text, empty when the run reached its verdict
  int64_t nowWallNs = 0;  // when the report is written
  std::function<std::string(std::string_view)> clean;  // masks the run's secrets in a text
};

// "PASS", "FAIL", or "ERROR" after a fatal stop.
std::string_view verdictText(const RunRecord& r);

// The report texts. Each builder appends to `out` and hands `out` to `spill` (then clears
// it) whenever it has grown large, so a report of many symbols is never held whole; what is
// left in `out` at the end is the rest of the text.
using TextSink = std::function<void(std::string_view)>;
void jsonReport(const ReportInput& in, std::string& out, const TextSink& spill);
void junitReport(const ReportInput& in, std::string& out, const TextSink& spill);
void metricsReport(const ReportInput& in, std::string& out, const TextSink& spill);

// How a JSON document holds the symbols: one object each under "symbols" (the -json file),
// or one array of values each under "symbol_rows", named once by "symbol_columns" (the
// HTML page's copy, a quarter of the size with many symbols). The rest is the same.
enum class SymbolLayout { kObjects, kRows };
void jsonDocument(const ReportInput& in, SymbolLayout layout, std::string& out,
                  const TextSink& spill);

// One self-contained page (report_html.cpp) drawn from the JSON document in the rows
// layout, which it embeds.
void htmlReport(const ReportInput& in, std::string& out, const TextSink& spill);

// `text` with the password of every "scheme://user:password@" masked as "xxxxx", and
// every occurrence of each non-empty secret replaced by "xxxxx".
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// A console that writes the report files before its fatal stop, then stops as `inner`.
class ReportingConsole final : public console::Console {
 public:
  explicit ReportingConsole(console::Console& inner) : inner_(inner) {}
  // The run whose files the fatal stop writes; must outlive this.
  void attach(RunContext& ctx) { ctx_ = &ctx; }
  void out(std::string_view line) override { inner_.out(line); }
  void err(std::string_view line) override { inner_.err(line); }
  [[noreturn]] void fatalStop(std::string_view message) override;

 private:
  console::Console& inner_;
  RunContext* ctx_ = nullptr;
};

}  // namespace mdp::driver
