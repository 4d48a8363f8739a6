/*
 * Runs a table of texts through maskSecrets with one fixed list of secrets: a password inside a
 * URL comes out as ***, a listed secret as xxxxx wherever it stands.
 */
#include "driver/shown.h"

#include <gtest/gtest.h>

namespace mdp::driver {
namespace {

TEST(MaskSecretsTest, MasksUrlPasswordsAndEverySecret) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://ci:hunter2@h:80/x", "http://ci:***@h:80/x"},
      {"redis://user@h:6379", "redis://user@h:6379"},  // no password
      {"rediss://:pw@h", "rediss://:***@h"},
      {"Get \"https://a:b@h/p?q=a@b\": refused", "Get \"https://a:***@h/p?q=a@b\": refused"},
      {"ws://h/ws?token=tok-1 and tok-1 again", "ws://h/ws?token=xxxxx and xxxxx again"},
      {"login with s3cret failed", "login with xxxxx failed"},
  };
  // The empty entry in the list must mask nothing: the first row has to come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.in, {"tok-1", "", "s3cret"}), c.want) << c.in;
}

}  // namespace
}  // namespace mdp::driver
