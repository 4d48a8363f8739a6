/*
 * Exercises whole-file replacement, appending, the writability check and file identity on a real
 * file system. Each test works in its own temporary folder, and many count the entries there at
 * the end, which is how a leftover temporary file is noticed. Error texts are compared in full, so
 * rewording one in the code under test fails here. The target is examined both at creation and at
 * commit, so one test changes it in between. The stop-signal test forks, because the second signal
 * ends the process that receives it.
 */
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and `tmpl` then
    // holds the folder's real name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links a test
  // made go with the folder.
  void TearDown() override { fs::remove_all(dir); }
  // A file that cannot be opened reads as an empty string, so a missing file and an empty one look
  // alike here.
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
  // The one entry is the target; a temporary left by the check or by either write would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A new file gets 0666 less the umask; a file that exists keeps its mode.
TEST_F(AtomicFileTest, ANewFileFollowsTheUmaskAndAnOldOneKeepsItsMode) {
  // Each mode is 0666 with the umask's bits cleared: 022 gives 0644, 077 gives 0600 and 002 gives
  // 0664.
  const struct {
    mode_t umask;
    fs::perms created;
  } cases[] = {{022, fs::perms(0644)}, {077, fs::perms(0600)}, {002, fs::perms(0664)}};
  for (const auto& c : cases) {
    const fs::path target = dir / "new.json";
    // The file from the previous round must go, since an existing target would keep its mode and
    // hide the effect of this umask.
    fs::remove(target);
    // The umask belongs to the whole process and takes effect when create opens the temporary
    // file. It is put back before the assertion, which could leave the test early.
    const mode_t old = ::umask(c.umask);
    auto file = AtomicFile::create(target.string());
    ::umask(old);
    ASSERT_TRUE(file);
    file->append("x");
    // Until the commit only the owner may read the temporary file.
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << entry.path();
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(fs::status(target).permissions(), c.created) << std::oct << c.umask;
  }
  const fs::path kept = dir / "kept.json";
  std::ofstream(kept) << "old";
  fs::permissions(kept, fs::perms(0640));
  // Under this umask a new file would get 0600, so finding 0640 afterwards shows that the mode
  // came from the old file.
  const mode_t old = ::umask(077);
  const Status written = writeAtomically(kept.string(), "new");
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(read(kept), "new");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));
}

// A symbolic link is written through: the file it leads to is replaced in its own folder,
// and the link stays a link.
TEST_F(AtomicFileTest, WritesThroughASymbolicLink) {
  fs::create_directory(dir / "real");
  fs::create_directory(dir / "links");
  const fs::path target = dir / "real" / "r.json";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0600));
  // A relative link is resolved from the folder that holds it, so this one leads from `links` to
  // `real/r.json`.
  fs::create_symlink("../real/r.json", dir / "links" / "r.json");
  fs::create_symlink(dir / "links" / "r.json", dir / "chain.json");  // a link to a link
  for (const fs::path& link : {dir / "links" / "r.json", dir / "chain.json"}) {
    ASSERT_TRUE(checkWritable(link.string())) << link;
    // The text differs for each link, so the second round cannot pass on what the first one wrote.
    ASSERT_TRUE(writeAtomically(link.string(), "via " + link.filename().string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "via " + link.filename().string());
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 1);
  }
}

// A target that exists and is not a regular file is never replaced.
TEST_F(AtomicFileTest, RefusesATargetThatIsNotARegularFile) {
  const std::string d = dir.string();
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d + "/sock";
  // The copy below includes the closing zero byte, so the path must be strictly shorter than the
  // fixed array.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  // Binding creates the socket's entry in the folder. Closing the descriptor does not remove it,
  // so it still counts at the end.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink(d + "/fifo", dir / "to-fifo");
  fs::create_symlink(d + "/nothing", dir / "dangling");
  fs::create_directory(dir / "sub");
  fs::create_symlink(d + "/sub", dir / "to-sub");
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"fifo", "is a FIFO, not a regular file"},
      {"sock", "is a socket, not a regular file"},
      {"to-fifo", "is a FIFO, not a regular file"},
      {"dangling", "is a symbolic link to a missing file"},
      {"to-sub", "is a folder"},
  };
  for (const auto& c : cases) {
    const std::string path = d + "/" + c.name;
    // The message quotes the path as given, so `to-fifo` is named and not the FIFO it leads to.
    const std::string reason = "\"" + path + "\" " + c.reason;
    const Status checked = checkWritable(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error().text(), reason);
    const Status written = writeAtomically(path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().text(), "writing \"" + path + "\": " + reason);
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_socket(dir / "sock"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nothing"));
  ::close(sock);
  // The six are fifo, sock, to-fifo, dangling, sub and to-sub, so no refused write left a
  // temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
}

// Appending adds to what is there, through a link, and refuses what is not a regular file.
TEST_F(AtomicFileTest, AppendsToTheEndAndRefusesATargetThatIsNotARegularFile) {
  const fs::path target = dir / "summary.md";
  ASSERT_TRUE(appendToFile(target.string(), "one\n"));
  fs::permissions(target, fs::perms(0640));
  fs::create_symlink(target, dir / "link.md");
  ASSERT_TRUE(appendToFile((dir / "link.md").string(), "two\n"));
  EXPECT_EQ(read(target), "one\ntwo\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));

  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Status toFifo = appendToFile(fifo, "x");  // no reader: would block if opened so
  ASSERT_FALSE(toFifo);
  EXPECT_EQ(toFifo.error().text(),
            "appending to \"" + fifo + "\": \"" + fifo + "\" is a FIFO, not a regular file");
  // Opening is never reached here: the look at the target already finds a folder and refuses it.
  const Status toFolder = appendToFile(dir.string(), "x");
  ASSERT_FALSE(toFolder);
  EXPECT_EQ(toFolder.error().text(),
            "appending to \"" + dir.string() + "\": \"" + dir.string() + "\" is a folder");
}

// A FIFO put where the report was meant to go after the check is still not replaced.
TEST_F(AtomicFileTest, ATargetThatTurnsIntoAFifoBeforeTheCommitIsKept) {
  const std::string path = (dir / "r.json").string();
  auto file = AtomicFile::create(path);
  ASSERT_TRUE(file);
  file->append("x");
  // create found nothing at this path, so only the second look, inside commit, can notice the
  // FIFO. Without it the rename would replace the FIFO.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Status s = file->commit();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "writing \"" + path + "\": \"" + path + "\" is a FIFO, not a regular file");
  EXPECT_TRUE(fs::is_fifo(path));
  // The FIFO is the only entry left: a refused commit also unlinks its temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, SameFileComparesFilesAfterLinksAndNamesOfMissingOnes) {
  fs::create_directory(dir / "a");
  std::ofstream(dir / "a" / "r.json") << "x";
  std::ofstream(dir / "other.json") << "y";
  fs::create_symlink(dir / "a" / "r.json", dir / "link.json");
  fs::create_hard_link(dir / "a" / "r.json", dir / "hard.json");
  fs::create_symlink(dir / "a", dir / "to-a");
  const std::string d = dir.string();
  // Existing files are compared by device and inode, which is why the hard link matches. A missing
  // file is compared by its resolved folder plus its name: `to-a/../a/new.json` goes through the
  // link to `a`, up to the test folder and down to `a` again, giving the same key as `a/new.json`.
  // When the folder cannot be resolved the raw text is the key, so `none/./new.json` differs from
  // `none/new.json`.
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {d + "/a/r.json", d + "/a/r.json", true},
      {d + "/a/r.json", d + "/a/../a/./r.json", true},
      {d + "/a/r.json", d + "/link.json", true},
      {d + "/a/r.json", d + "/hard.json", true},
      {d + "/a/r.json", d + "/other.json", false},
      {d + "/a/new.json", d + "/a/new.json", true},
      {d + "/a/new.json", d + "/to-a/../a/new.json", true},
      {d + "/a/new.json", d + "/to-a/new.json", true},
      {d + "/a/new.json", d + "/a/new.xml", false},
      {d + "/a/new.json", d + "/a/r.json", false},
      {d + "/none/new.json", d + "/none/new.json", true},  // neither folder exists: the text
      {d + "/none/new.json", d + "/none/./new.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameFile(c.first, c.second), c.same) << c.first << " " << c.second;
    // The answer must not depend on which path comes first, so each pair is also tried the other
    // way round.
    EXPECT_EQ(sameFile(c.second, c.first), c.same) << c.second << " " << c.first;
  }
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
  // The wording differs from checkWritable's "does not exist" because writing does not look at the
  // folder first: the reason is the system's error from opening the temporary file.
  EXPECT_EQ(w.error().text(), "writing \"" + d + "/missing/r.json\": folder \"" + d +
                                  "/missing\": No such file or directory");
  // The tests may be started in any folder, so a failed check is accepted when the current one is
  // not writable.
  EXPECT_TRUE(checkWritable("r.json").ok() || ::access(".", W_OK) != 0);  // a bare name: "."
}

// A second stop signal ends the process at once: the file being written is not left
// behind as a temporary, and the target stays as it was. A first signal changes nothing.
TEST_F(AtomicFileTest, ASecondStopSignalLeavesNoTemporary) {
  const fs::path target = dir / "r.json";
  ASSERT_TRUE(writeAtomically(target.string(), "before"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs no fixture cleanup on the folder it shares with the
  // parent. Its codes 10, 11 and 12 tell the parent how far it got.
  if (child == 0) {
    if (!interrupt::installHandlers())
      ::_exit(10);
    auto file = AtomicFile::create(target.string());
    if (!file)
      ::_exit(11);
    // One mebibyte goes out before any signal, so a partial file really exists when the process is
    // stopped.
    file->append(std::string(1 << 20, 'x'));
    ::raise(SIGTERM);
    file->append("still written after the first signal");
    ::raise(SIGINT);
    ::_exit(12);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The status carries the second signal, not the first: SIGINT is 2, so 130 is expected. A 12
  // would mean the child outlived both.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(read(target), "before");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace mdp::files
