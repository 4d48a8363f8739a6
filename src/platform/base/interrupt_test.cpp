/*
 * Checks the process-wide stop request in two ways. Most tests call requestStop(), which sets the
 * same flag and wakes the same descriptor as the signal handler. Real signals are raised in a
 * forked child, because the second one ends the process; the parent then judges the child by its
 * exit status and by the file it leaves or removes.
 */
#include "platform/base/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace mdp::interrupt {
namespace {

using namespace std::chrono_literals;

// The flag and the descriptor outlive a test, so a request left set would make the next test's
// sleepFor() return false at once.
struct InterruptTest : ::testing::Test {
  void SetUp() override { resetForTest(); }
  void TearDown() override { resetForTest(); }
};

// The zero timeout makes poll() answer without waiting, and nothing is read, so asking does not
// use up the wake-up.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST_F(InterruptTest, FirstRequestWinsAndWakesTheDescriptorForGood) {
  EXPECT_FALSE(requested());
  ASSERT_GE(wakeFd(), 0);
  EXPECT_FALSE(readable(wakeFd()));
  requestStop(SIGTERM);
  requestStop(SIGINT);
  EXPECT_EQ(requestedSignal(), SIGTERM);
  EXPECT_TRUE(readable(wakeFd()));
  EXPECT_TRUE(readable(wakeFd())) << "a second waiter sees it too";
  resetForTest();
  EXPECT_FALSE(requested());
  EXPECT_FALSE(readable(wakeFd()));
}

TEST_F(InterruptTest, SleepEndsEarlyOnARequestFromAnotherThread) {
  EXPECT_TRUE(sleepFor(1ms));
  std::thread stopper([] {
    std::this_thread::sleep_for(20ms);
    requestStop(SIGHUP);
  });
  EXPECT_FALSE(sleepFor(60s));  // true only when the whole minute passed
  stopper.join();
  EXPECT_FALSE(sleepFor(60s)) << "a request that came before cuts the sleep at once";
}

TEST_F(InterruptTest, NamesTheStopSignals) {
  EXPECT_EQ(sigName(SIGINT), "SIGINT");
  EXPECT_EQ(sigName(SIGTERM), "SIGTERM");
  EXPECT_EQ(sigName(SIGHUP), "SIGHUP");
  EXPECT_EQ(sigName(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

// In a child process: the handlers installed, one signal only noted, a second one ends the
// process with 128 + its number after removing the registered file; SIGPIPE is ignored.
TEST_F(InterruptTest, RealSignalsNoteThenEndTheProcess) {
  char dir[] = "/tmp/interrupt-testXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/partial";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves only through _exit(), so it never runs on into the test framework. Codes 10
    // to 14 tell which step failed; none can be mistaken for the expected 128 + 15 = 143.
    if (!installHandlers())
      ::_exit(10);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
      ::_exit(11);
    std::fclose(f);
    removeOnAbort(path);
    ::raise(SIGPIPE);  // ignored
    ::raise(SIGINT);
    // raise() returns after the handler has run, so the request is already visible here and
    // sleepFor() must return false without waiting.
    if (requestedSignal() != SIGINT || !readable(wakeFd()) || sleepFor(60s))
      ::_exit(12);
    if (::access(path.c_str(), F_OK) != 0)
      ::_exit(13);  // the first signal removes nothing
    ::raise(SIGTERM);
    ::_exit(14);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the registered file is removed";
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace mdp::interrupt
