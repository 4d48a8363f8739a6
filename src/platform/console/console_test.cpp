#include "platform/console/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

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

}  // namespace
}  // namespace mdp::console
