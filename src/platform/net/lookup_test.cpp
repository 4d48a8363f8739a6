/*
 * Tests the bounded lookup with a resolver whose stall the test controls, so no name server is
 * involved. The resolver's release flag and call counter live in shared pointers, because a lookup
 * that was given up on may still be running after its test has ended. The counter shows whether
 * the resolver was reached at all.
 */
#include "platform/net/lookup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace mdp::net {
namespace {

using namespace std::chrono_literals;

LookupAnswer oneAddress() {
  LookupAnswer a;
  ResolvedAddress r;
  r.family = AF_INET;
  r.len = sizeof(sockaddr_in);
  a.addresses.push_back(r);
  return a;
}

// A resolver that stalls until released (or 10 s pass), as one whose name servers do not
// answer; it holds only what it shares.
struct StallingResolver {
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Resolver resolver() const {
    // Captures copies of the two pointers and not the object itself, which may be gone while a
    // helper thread still runs this.
    return [released = released, calls = calls](const std::string&, const std::string&) {
      ++*calls;
      for (int i = 0; i < 10'000 && !released->load(); ++i) std::this_thread::sleep_for(1ms);
      return oneAddress();
    };
  }
  // Lets an abandoned helper thread finish at its next 1 ms check instead of sleeping on for 10 s.
  ~StallingResolver() { released->store(true); }
};

TEST(LookupTest, AStalledResolverCostsNoMoreThanTheDeadline) {
  StallingResolver slow;
  const auto start = std::chrono::steady_clock::now();
  auto answer = lookupUntil("stalls.example", "6379", Deadline::after(200ms), slow.resolver());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.has_value());
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);  // far below the resolver's stall, generous for a loaded machine
  EXPECT_EQ(slow.calls->load(), 1);
}

TEST(LookupTest, AnAnswerInTimeIsReturnedAsGiven) {
  StallingResolver slow;
  // Released beforehand, the resolver skips its sleep loop and answers at once.
  slow.released->store(true);
  auto answer = lookupUntil("answers.example", "80", Deadline::after(10s), slow.resolver());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rc, 0);
  ASSERT_EQ(answer->addresses.size(), 1u);
  EXPECT_EQ(answer->addresses[0].family, AF_INET);
}

TEST(LookupTest, NumericAddressesNeedNoResolver) {
  StallingResolver slow;
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto answer = lookupUntil(host, "6379", Deadline::after(10s), slow.resolver());
    ASSERT_TRUE(answer.has_value()) << host;
    EXPECT_EQ(answer->rc, 0) << host;
    ASSERT_FALSE(answer->addresses.empty()) << host;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&answer->addresses[0].addr);
    EXPECT_EQ(ntohs(in->sin_port), 6379) << host;  // the port sits alike in v4 and v6
  }
  // The numeric conversion inside lookupUntil answered both hosts, so no helper thread was
  // started.
  EXPECT_EQ(slow.calls->load(), 0);
}

TEST(LookupTest, ThePassedDeadlineFailsAtOnce) {
  StallingResolver slow;
  auto answer =
      lookupUntil("stalls.example", "80", Deadline::at(monotonicNowNs() - 1), slow.resolver());
  EXPECT_FALSE(answer.has_value());
}

}  // namespace
}  // namespace mdp::net
