/*
 * Checks how listener connection limits are fitted under the open-file limit, and how configured
 * limits turn into HTTP server limits. FitConnectionLimits sets ReservedDescriptors(peers) files
 * aside and lowers the API and metrics limits in proportion when the rest cannot hold them. A
 * nonzero limit never drops below 1, and the function returns whether it lowered anything.
 */
#include "daemon/listener_limits.hpp"

#include <gtest/gtest.h>

namespace daemon_app {
namespace {

TEST(FitConnectionLimits, KeepsRoomForTheSpeaker) {
  struct Case {
    const char* name;
    uint64_t open_files;
    size_t peers, api, metrics;
    bool lowered;
    size_t want_api, want_metrics;
  };
  // The expected numbers fit a reserve of 128 plus 4 per peer. With 2 peers 136 are kept, leaving
  // 888 of 1024, which covers 512 + 128 unchanged. With 100 open files even the reserve does not
  // fit, so both limits fall to 1.
  const Case cases[] = {
      {"defaults fit an ordinary 1024", 1024, 2, 512, 128, false, 512, 128},
      {"plenty", 1 << 20, 10, 100000, 1000, false, 100000, 1000},
      // 1024 - (128 + 4 x 100) = 496 for 512 + 128: shared in proportion.
      {"many neighbours", 1024, 100, 512, 128, true, 396, 99},
      {"no metrics listener", 600, 2, 512, 0, true, 464, 0},
      {"almost nothing left", 100, 2, 512, 128, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t api = c.api, metrics = c.metrics;
    EXPECT_EQ(FitConnectionLimits(c.open_files, c.peers, api, metrics), c.lowered);
    EXPECT_EQ(api, c.want_api);
    EXPECT_EQ(metrics, c.want_metrics);
    // The sum is checked only when at least 3 files remain after the reserve, since the floor of 1
    // per limit can exceed anything smaller.
    if (c.lowered && c.open_files > ReservedDescriptors(c.peers) + 2) {
      EXPECT_LE(api + metrics, c.open_files - ReservedDescriptors(c.peers));
    }
  }
}

TEST(ToHttpLimits, TakesEverySetting) {
  // The nine fields are set in declaration order to distinct values, so each HTTP field can be
  // traced to exactly one setting.
  config::ListenerLimits l{1, 2, 3, 4, 5, 6, 7, 8, 9};
  http::Limits h = ToHttpLimits(l);
  EXPECT_EQ(h.header_timeout, std::chrono::seconds(1));
  EXPECT_EQ(h.idle_timeout, std::chrono::seconds(2));
  EXPECT_EQ(h.body_timeout, std::chrono::seconds(3));
  EXPECT_EQ(h.write_timeout, std::chrono::seconds(4));
  EXPECT_EQ(h.drain_timeout, std::chrono::seconds(5));
  EXPECT_EQ(h.drain_bytes, 6u);
  EXPECT_EQ(h.max_connections, 7u);
  EXPECT_EQ(h.header_memory, 8u);
  EXPECT_EQ(h.chunk_overhead, 9u);
  // Far beyond any use, without overflowing the clock.
  l.HeaderTimeoutSeconds = INT64_MAX;
  EXPECT_GT(ToHttpLimits(l).header_timeout, std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace daemon_app
