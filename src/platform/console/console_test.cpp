#include "platform/console/console.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mdp::console {
namespace {

using ::testing::Eq;
using ::testing::ExitedWithCode;

// Would show on stderr if its destructor ran.
struct Noisy {
  ~Noisy() { std::fputs("destructor ran\n", stderr); }
};

// Runs in the death test's child: a local object and an exit handler that must not run,
// then the stop as a fatal stop makes it: the line, then the end of the process at once.
void stopWith(Console& console, const std::string& message) {
  std::atexit([] { std::fputs("exit handler ran\n", stderr); });
  const Noisy local;
  console.fatal(message);
  std::_Exit(1);
}

struct FatalStopTest : ::testing::Test {
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("TZ", "UTC", 1);  // the line's time is local time
    tzset();
  }
  const ManualClock clock{1'700'000'000'000'000'000};  // 2023-11-14 22:13:20 UTC
};

// The whole of stderr is the one line (nothing else runs on the way out), and the status is 1.
TEST_F(FatalStopTest, WritesOneTimedLineAndExitsWithStatusOne) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"Redis connection failed: dial tcp 127.0.0.1:1: connect: connection refused",
       "2023/11/14 22:13:20 Redis connection failed: dial tcp 127.0.0.1:1: connect: connection "
       "refused\n"},
      {"", "2023/11/14 22:13:20 \n"},
      // A peer's text cannot end the line early or reach the terminal as a control.
      {"Failed to get auth token: bad\nline\x1b[31m",
       "2023/11/14 22:13:20 Failed to get auth token: bad\\nline\\x1b[31m\n"},
      {"ends with a newline\n", "2023/11/14 22:13:20 ends with a newline\\n\n"},
  };
  StdConsole console(clock);
  for (const Case& c : cases) {
    EXPECT_EXIT(stopWith(console, c.message), ExitedWithCode(1), Eq(c.line)) << c.message;
  }
}

TEST_F(FatalStopTest, CapturingConsoleKeepsTheMessage) {
  CapturingConsole console;
  console.fatal("WebSocket connection failed: EOF");
  EXPECT_THAT(console.fatalLines, ::testing::ElementsAre("WebSocket connection failed: EOF"));
  EXPECT_TRUE(console.errLines.empty());
}

// With SIGPIPE ignored, a standard output whose reader has gone costs the run nothing: the
// line is dropped, and no later line is written to it, even once a reader is back.
TEST(StdConsoleTest, StopsWritingToAClosedStandardOutput) {
  ::signal(SIGPIPE, SIG_IGN);
  const ManualClock clock;
  StdConsole console(clock);
  const int saved = ::dup(STDOUT_FILENO);
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);
  ::dup2(gone[1], STDOUT_FILENO);
  ::close(gone[1]);
  console.out("nobody reads this");  // EPIPE, not the end of the process

  int back[2];
  ASSERT_EQ(::pipe2(back, O_NONBLOCK), 0);
  ::dup2(back[1], STDOUT_FILENO);
  ::close(back[1]);
  console.out("nor this");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  char buf[64];  // the write end is closed now: end of file, or the bytes that went out
  EXPECT_EQ(::read(back[0], buf, sizeof buf), 0) << "a line went out after EPIPE";
  ::close(back[0]);
  ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace mdp::console
