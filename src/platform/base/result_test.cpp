#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace mdp {
namespace {

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<std::string> value = std::string("v");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "v");
  EXPECT_EQ(value->size(), 1u);
  EXPECT_EQ(std::move(value).value(), "v");

  const Result<int> failed = Error("boom", ErrorKind::kTimeout);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "boom");
  EXPECT_EQ(failed.error().kind(), ErrorKind::kTimeout);

  EXPECT_TRUE(Status::success());
  EXPECT_EQ(Status(Error("x")).error().text(), "x");
}

// Reading the wrong side is a programming error: it ends the process in every build
// instead of throwing or reading garbage.
TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Result<int> failed = Error("boom");
  const Result<int> value = 7;
  const Status ok;
  EXPECT_DEATH((void)failed.value(), "");
  EXPECT_DEATH((void)*failed, "");
  EXPECT_DEATH((void)value.error(), "");
  EXPECT_DEATH((void)ok.error(), "");
}

}  // namespace
}  // namespace mdp
