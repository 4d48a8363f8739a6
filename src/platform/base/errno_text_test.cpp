#include "platform/base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mdp {
namespace {

// The network texts are what the peers' error lines are compared with; the file texts
// are quoted by the option checks and the report-file lines.
TEST(ErrnoTextTest, BothSpellings) {
  struct Case {
    int err;
    const char* asWritten;
    const char* lower;
  };
  const Case cases[] = {
      {ECONNREFUSED, "Connection refused", "connection refused"},
      {ECONNRESET, "Connection reset by peer", "connection reset by peer"},
      {ENETUNREACH, "Network is unreachable", "network is unreachable"},
      {EHOSTUNREACH, "No route to host", "no route to host"},
      {ETIMEDOUT, "Connection timed out", "connection timed out"},
      {EPIPE, "Broken pipe", "broken pipe"},
      {EADDRNOTAVAIL, "Cannot assign requested address", "cannot assign requested address"},
      {ENOENT, "No such file or directory", "no such file or directory"},
      {EDOTDOT, "RFS specific error", "RFS specific error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errnoText(c.err), c.asWritten) << c.err;
    EXPECT_EQ(errnoTextLower(c.err), c.lower) << c.err;
  }
  EXPECT_EQ(errnoTextLower(99999), "unknown error 99999");
}

}  // namespace
}  // namespace mdp
