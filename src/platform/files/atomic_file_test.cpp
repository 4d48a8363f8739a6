#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/interrupt.h"

namespace mdp::files {
namespace {

namespace fs = std::filesystem;

struct AtomicFileTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndLeavesNoTemporary) {
  const fs::path target = dir / "r.json";
  ASSERT_TRUE(checkWritable(target.string()));
  ASSERT_TRUE(writeAtomically(target.string(), "first"));
  ASSERT_TRUE(writeAtomically(target.string(), "second"));
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(AtomicFileTest, NamesWhyAFileCannotBeWritten) {
  std::ofstream(dir / "plain") << "x";
  fs::create_directory(dir / "sub");
  const std::string d = dir.string();
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {d + "/missing/r.json", "folder \"" + d + "/missing\" does not exist"},
      {d + "/plain/r.json", "\"" + d + "/plain\" is not a folder"},
      {d + "/sub", "\"" + d + "/sub\" is a folder"},
  };
  for (const auto& c : cases) {
    const Status s = checkWritable(c.path);
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().text(), c.reason);
  }
  const Status w = writeAtomically(d + "/missing/r.json", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "writing \"" + d + "/missing/r.json\": folder \"" + d +
                                  "/missing\": No such file or directory");
  EXPECT_TRUE(checkWritable("r.json").ok() || ::access(".", W_OK) != 0);  // a bare name: "."
}

// A second stop signal ends the process at once: the file being written is not left
// behind as a temporary, and the target stays as it was. A first signal changes nothing.
TEST_F(AtomicFileTest, ASecondStopSignalLeavesNoTemporary) {
  const fs::path target = dir / "r.json";
  ASSERT_TRUE(writeAtomically(target.string(), "before"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!interrupt::installHandlers())
      ::_exit(10);
    auto file = AtomicFile::create(target.string());
    if (!file)
      ::_exit(11);
    file->append(std::string(1 << 20, 'x'));
    ::raise(SIGTERM);
    file->append("still written after the first signal");
    ::raise(SIGINT);
    ::_exit(12);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(read(target), "before");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mdp::files
