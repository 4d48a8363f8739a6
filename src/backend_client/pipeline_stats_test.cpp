/*
 * Runs the probe and the fetch against a closed port, to show that the first drops the cause and
 * the second keeps it.
 */
#include "backend_client/pipeline_stats.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/net/testing/loopback_server.h"

namespace mdp::backend {
namespace {

TEST(PipelineStatsTest, ProbeFailsWithoutACause) {
  http::globalInit();
  http::Client client{http::ClientConfig{}};
  const std::string base = "http://127.0.0.1:" + std::to_string(net::testing::closedPort());
  EXPECT_EQ(checkBackendHealth(client, base), std::nullopt);
  auto fetched = fetchPipelineStats(client, base);
  ASSERT_FALSE(fetched);
  // rfind from position 0 tests the prefix only, leaving the cause's wording open.
  EXPECT_EQ(fetched.error().text().rfind("Get \"" + base + "/api/admin/pipeline-stats\": ", 0), 0u);
}

}  // namespace
}  // namespace mdp::backend
