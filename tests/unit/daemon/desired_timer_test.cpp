/*
 * Checks a timer with a positive TTL. It arms on each Put and falls once the TTL has passed since
 * the latest Put. TakeDue then returns the time since that Put and disarms the timer until the
 * next Put. SecondsLeft rounds up and stops at 0, and a zero or negative TTL turns the timer off
 * completely.
 */
#include "daemon/desired_timer.hpp"

#include <gtest/gtest.h>

namespace daemon_app {
namespace {

using namespace std::chrono_literals;
using Clock = DesiredTimer::Clock;

// A fixed point 1000 s after the clock's epoch, so no test depends on the real time.
const Clock::time_point t0 = Clock::time_point{} + 1000s;

TEST(DesiredTimer, OffNeverArmsNorFalls) {
  for (auto ttl : {0s, -5s}) {
    DesiredTimer t(ttl);
    EXPECT_FALSE(t.on());
    t.Put(t0);
    EXPECT_FALSE(t.Deadline().has_value());
    EXPECT_FALSE(t.TakeDue(t0 + 1000000s).has_value());
    EXPECT_FALSE(t.SecondsLeft(t0).has_value());
  }
}

TEST(DesiredTimer, UnarmedUntilTheFirstPut) {
  DesiredTimer t(30s);
  EXPECT_TRUE(t.on());
  EXPECT_FALSE(t.Deadline().has_value());
  EXPECT_FALSE(t.TakeDue(t0 + 3600s).has_value());
  EXPECT_FALSE(t.SecondsLeft(t0).has_value());
}

TEST(DesiredTimer, FallsAtTheTtlNotBeforeAndOnlyOnce) {
  DesiredTimer t(30s);
  t.Put(t0);
  EXPECT_EQ(t.Deadline(), t0 + 30s);
  EXPECT_EQ(t.SecondsLeft(t0), 30);
  // 29 s and 1 ms after the Put, 999 ms remain, and rounding up gives 1.
  EXPECT_EQ(t.SecondsLeft(t0 + 29s + 1ms), 1);  // rounded up
  EXPECT_FALSE(t.TakeDue(t0 + 30s - 1ns).has_value());
  auto ago = t.TakeDue(t0 + 31s);
  ASSERT_TRUE(ago.has_value());
  EXPECT_EQ(*ago, 31s);
  // Disarmed until the next PUT.
  EXPECT_FALSE(t.TakeDue(t0 + 100s).has_value());
  EXPECT_FALSE(t.SecondsLeft(t0 + 100s).has_value());
  t.Put(t0 + 200s);
  EXPECT_EQ(t.SecondsLeft(t0 + 200s), 30);
}

TEST(DesiredTimer, EachPutRestartsTheTtl) {
  DesiredTimer t(10s);
  t.Put(t0);
  t.Put(t0 + 8s);
  EXPECT_FALSE(t.TakeDue(t0 + 12s).has_value());
  EXPECT_EQ(t.SecondsLeft(t0 + 12s), 6);
  EXPECT_EQ(t.SecondsLeft(t0 + 19s), 0);  // overdue, not yet taken
  // The TTL runs from the latest Put at t0+8s, so the timer is due at t0+18s and reports 10s.
  // SecondsLeft above did not disarm it.
  auto ago = t.TakeDue(t0 + 18s);
  ASSERT_TRUE(ago.has_value());
  EXPECT_EQ(*ago, 10s);
}

}  // namespace
}  // namespace daemon_app
