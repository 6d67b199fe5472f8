/*
 * Tests the registry's checks at registration and at gather, and the Metrics set under concurrent
 * updates and scrapes. Bad metric names and repeated names are refused when registered, while a
 * bad label name only fails the gather.
 */
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics.hpp"

namespace metrics {
namespace {

TEST(Registry, RefusesDuplicateAndInvalidNames) {
  Registry reg;
  Counter a("a_total", "help");
  Counter again("a_total", "other help");
  GaugeVec bad("0bad", "help", "l");
  ASSERT_TRUE(reg.Register(a).ok());
  // The name alone makes a duplicate; the first registration stays, as the help read back shows.
  EXPECT_FALSE(reg.Register(again).ok());
  EXPECT_FALSE(reg.Register(bad).ok());
  auto gathered = reg.Gather();
  ASSERT_TRUE(gathered.ok());
  ASSERT_EQ(gathered->size(), 1u);
  EXPECT_EQ((*gathered)[0].help, "help");
}

TEST(Registry, GatherFailsOnInvalidLabelName) {
  Registry reg;
  GaugeVec g("g", "help", "bad-label");
  ASSERT_TRUE(reg.Register(g).ok());
  g.Set("x", 1);
  EXPECT_FALSE(reg.Gather().ok());
}

// Updates from several threads while scrapes gather: no lost additions, no
// duplicate series (run under a sanitizer build to catch data races).
TEST(Metrics, ConcurrentUpdatesAndGathers) {
  Metrics m;
  constexpr int kThreads = 4, kRounds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kRounds; ++i) {
        m.ApplyErrs.Inc();
        // Peers cycle through seven names and kinds through two, so any interleaving ends with 7
        // and 2 series, and four threads of 1000 increments give 4000 errors.
        m.SessionUp.Set("peer" + std::to_string(i % 7), t);
        m.Announced.Set(i % 2 ? "rtbh" : "flowspec", i);
      }
    });
  }
  threads.emplace_back([&m] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(m.Gather().ok());
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.ApplyErrs.Value(), kThreads * kRounds);
  auto gathered = m.Gather();
  ASSERT_TRUE(gathered.ok());
  ASSERT_EQ(gathered->size(), 3u);
  // Families are sorted by name: index 0 is announced, index 2 session_up.
  EXPECT_EQ((*gathered)[0].samples.size(), 2u);
  EXPECT_EQ((*gathered)[2].samples.size(), 7u);
}

}  // namespace
}  // namespace metrics
