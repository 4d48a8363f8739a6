#include "report/report_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "report/report_formats.h"

namespace mdp::report {
namespace {

using ::testing::ElementsAre;

struct ReportFilesTest : ::testing::Test {
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mdp-report-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::filesystem::path dir;
};

// Every row of the table is checked at start under its own option name, and only the
// paths that were given.
TEST_F(ReportFilesTest, TheChecksAtStartNameTheOptionOfEachRow) {
  EXPECT_EQ(checkReportFiles({}), "");
  for (const ReportFormat& f : reportFormats()) {
    ReportPaths paths;
    paths.*f.path = (dir / "missing" / "r").string();
    EXPECT_EQ(checkReportFiles(paths), "invalid value \"" + paths.*f.path + "\" for flag -" +
                                           std::string(f.option) + ": folder \"" +
                                           (dir / "missing").string() + "\" does not exist")
        << f.option;
  }
}

// Each requested file is rendered by its row's renderer; one that cannot be written gets
// one line naming its option, and the others are still written.
TEST_F(ReportFilesTest, WritesEachRequestedFileAndNamesTheOneThatFails) {
  ShownOptions options;
  options.reports.json = (dir / "r.json").string();
  options.reports.metrics = (dir / "r.prom").string();
  options.reports.html = dir.string();  // a folder: cannot be replaced by a file
  RunRecord record;
  const stream::TestStats stats;
  const FeedSummary feed;
  console::CapturingConsole console;
  EXPECT_FALSE(writeReportFiles({record, stats, feed, options}, console));
  ASSERT_EQ(console.errLines.size(), 1u);
  EXPECT_EQ(console.errLines[0].rfind("Report -html not written: ", 0), 0u) << console.errLines[0];
  EXPECT_EQ(read("r.json").rfind("{\"schema_version\":1,", 0), 0u);
  EXPECT_EQ(read("r.prom").rfind("# HELP mdp_e2e_probe_success ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "r.xml"));
}

// The summary keeps what the file held and adds one summary per call; it is checked at start
// like the report files, after them.
TEST_F(ReportFilesTest, TheSummaryIsAppendedAndCheckedLikeTheReportFiles) {
  ShownOptions options;
  options.reports.summary = (dir / "summary.md").string();
  std::ofstream(dir / "summary.md") << "# from an earlier step\n";
  EXPECT_EQ(checkReportFiles(options.reports), "");
  RunRecord record;
  const stream::TestStats stats;
  const FeedSummary feed;
  console::CapturingConsole console;
  EXPECT_TRUE(writeReportFiles({record, stats, feed, options}, console));
  EXPECT_TRUE(appendSummary({record, stats, feed, options}, console));
  const std::string text = read("summary.md");
  EXPECT_EQ(text.rfind("# from an earlier step\n### mdp-e2e: \u2717 ERROR\n", 0), 0u) << text;
  EXPECT_NE(text.find("### mdp-e2e:", text.find("### mdp-e2e:") + 1), std::string::npos);
  EXPECT_TRUE(console.errLines.empty());

  options.reports.json = options.reports.summary;
  EXPECT_EQ(checkReportFiles(options.reports), "invalid value \"" + options.reports.summary +
                                                   "\" for flag -summary: same file as -json");
  options.reports = {};
  options.reports.summary = dir.string();
  EXPECT_EQ(checkReportFiles(options.reports), "invalid value \"" + dir.string() +
                                                   "\" for flag -summary: \"" + dir.string() +
                                                   "\" is a folder");
  EXPECT_FALSE(appendSummary({record, stats, feed, options}, console));
  ASSERT_EQ(console.errLines.size(), 1u);
  EXPECT_EQ(console.errLines[0].rfind("Report -summary not written: appending to ", 0), 0u);
}

}  // namespace
}  // namespace mdp::report
