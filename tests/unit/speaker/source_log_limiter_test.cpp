#include "speaker/source_log_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speaker {
namespace {

using namespace std::chrono_literals;

class SourceLogLimiterTest : public ::testing::Test {
 protected:
  SourceLogLimiter::Time at(std::chrono::milliseconds t) const { return t0_ + t; }

  // The summaries due at t, as "source=count" texts ("*" for the untracked).
  std::vector<std::string> due(std::chrono::milliseconds t) {
    std::vector<std::string> out;
    for (const auto& s : limiter_.TakeDue(at(t))) {
      out.push_back((s.source.empty() ? "*" : s.source) + "=" + std::to_string(s.count));
    }
    return out;
  }

  const SourceLogLimiter::Time t0_{};
  SourceLogLimiter limiter_{{60s, 3}};
};

using Lines = std::vector<std::string>;

TEST_F(SourceLogLimiterTest, FirstConnectionLoggedThenCountedPerInterval) {
  EXPECT_TRUE(limiter_.Note("10.0.0.1", at(0s)));
  EXPECT_FALSE(limiter_.Note("10.0.0.1", at(1s)));
  EXPECT_FALSE(limiter_.Note("10.0.0.1", at(59s)));
  EXPECT_EQ(due(59s), Lines{});
  EXPECT_EQ(limiter_.NextDue(), at(60s));
  EXPECT_EQ(due(60s), Lines{"10.0.0.1=2"});
  // Still coming: counted, not logged, and summarised again an interval later.
  EXPECT_FALSE(limiter_.Note("10.0.0.1", at(61s)));
  EXPECT_EQ(due(119s), Lines{});
  EXPECT_EQ(due(120s), Lines{"10.0.0.1=1"});
}

TEST_F(SourceLogLimiterTest, QuietSourceIsForgottenAndLoggedAgain) {
  EXPECT_TRUE(limiter_.Note("10.0.0.1", at(0s)));
  EXPECT_EQ(due(60s), Lines{});  // nothing counted: no summary, the source is dropped
  EXPECT_EQ(limiter_.Tracked(), 0u);
  EXPECT_FALSE(limiter_.NextDue().has_value());
  EXPECT_TRUE(limiter_.Note("10.0.0.1", at(61s)));
}

TEST_F(SourceLogLimiterTest, SummariesComeOldestFirstAndNoteCollectsToo) {
  limiter_.Note("10.0.0.1", at(0s));
  limiter_.Note("10.0.0.2", at(10s));
  limiter_.Note("10.0.0.2", at(11s));
  limiter_.Note("10.0.0.1", at(12s));
  limiter_.Note("10.0.0.1", at(13s));
  // A note after both intervals ended closes them; the note itself counts in
  // the next interval of 10.0.0.1.
  EXPECT_FALSE(limiter_.Note("10.0.0.1", at(75s)));
  EXPECT_EQ(due(75s), (Lines{"10.0.0.1=2", "10.0.0.2=1"}));
  EXPECT_EQ(due(135s), Lines{"10.0.0.1=1"});
}

TEST_F(SourceLogLimiterTest, SourcesBeyondTheTableShareOneCount) {
  for (const char* s : {"a", "b", "c"}) EXPECT_TRUE(limiter_.Note(s, at(0s)));
  // The table is full: new sources are counted together, never logged alone.
  EXPECT_FALSE(limiter_.Note("d", at(5s)));
  EXPECT_FALSE(limiter_.Note("e", at(6s)));
  EXPECT_FALSE(limiter_.Note("d", at(7s)));
  EXPECT_EQ(limiter_.Tracked(), 3u);
  EXPECT_EQ(limiter_.NextDue(), at(60s));
  EXPECT_EQ(due(60s), Lines{});  // a, b, c were quiet and are forgotten
  EXPECT_EQ(limiter_.NextDue(), at(65s));
  EXPECT_EQ(due(65s), Lines{"*=3"});
  EXPECT_TRUE(limiter_.Note("d", at(66s)));  // room again
}

TEST_F(SourceLogLimiterTest, AFloodYieldsBoundedLinesWhoseCountsAddUp) {
  // 100,000 connections from 1,000 addresses over 5 minutes.
  size_t full = 0, lines = 0;
  uint64_t counted = 0;
  for (int i = 0; i < 100000; ++i) {
    const auto t = std::chrono::milliseconds(i * 3);
    if (limiter_.Note("10.0." + std::to_string(i % 1000), at(t))) ++full;
    for (const auto& s : limiter_.TakeDue(at(t))) {
      ++lines;
      counted += s.count;
    }
  }
  for (const auto& s : limiter_.TakeDue(at(3600s))) {
    ++lines;
    counted += s.count;
  }
  EXPECT_EQ(full + counted, 100000u);
  // Each interval: at most 3 first lines, 3 source summaries and one shared one.
  EXPECT_LE(full + lines, (5u + 1u) * 7u);
  EXPECT_LE(limiter_.Tracked(), 3u);
}

}  // namespace
}  // namespace speaker
