/*
 * Checks meteredApplier, which wraps an api::Applier and forwards ApplyDesired unchanged. After
 * every apply, whether it failed or not, it sets one gauge per kind from the set the wrapped
 * applier holds, and it adds one to an error counter when the status is an error. Current and
 * PeerStates pass straight through without touching metrics. Exposition gathers the metrics and
 * encodes them as text, so whole outputs can be compared.
 */
#include "daemon/metered_applier.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "metrics/metrics.hpp"
#include "metrics/text_format.hpp"

namespace daemon_app {
namespace {

// An announcer whose apply returns a preset result and leaves a preset set.
class FakeApplier : public api::Applier {
 public:
  // Every ApplyDesired returns result, and the set in after becomes current, so the set left
  // behind can differ from what was asked for.
  api::ApplyResult result;
  std::vector<announce::Announcement> after;
  std::vector<announce::Announcement> current;
  int applies = 0;

  api::ApplyResult ApplyDesired(std::stop_token,
                                const std::vector<announce::Announcement>&) override {
    ++applies;
    current = after;
    return result;
  }
  std::vector<announce::Announcement> Current() override { return current; }
  // Always reports the same single peer, so pass-through can be checked.
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override {
    return std::vector<api::PeerState>{{"127.0.0.2", "ACTIVE"}};
  }
};

// The gauges look only at the kind, and the ID just keeps entries apart.
announce::Announcement Entry(std::string kind, std::string id) {
  announce::Announcement a;
  a.Kind = std::move(kind);
  a.ID = std::move(id);
  return a;
}

std::string Exposition(const metrics::Metrics& m) {
  auto gathered = m.Gather();
  EXPECT_TRUE(gathered.ok());
  return metrics::EncodeText(gathered.value());
}

// The gauge family's header comes before its samples. The family is absent until the first apply,
// as the last test shows.
constexpr const char* kGaugeHeader =
    "# HELP quellroute_announced Currently announced entries by kind.\n"
    "# TYPE quellroute_announced gauge\n";

TEST(MeteredApplier, CountsFailuresAndRefreshesGauges) {
  struct Case {
    const char* name;
    std::vector<announce::Announcement> after;
    util::Status status;
    const char* want;
  };
  // Both kinds are written even when 0. A partial failure still refreshes the gauges, and joined
  // errors count as one failed apply.
  const Case cases[] = {
      {"two rtbh",
       {Entry("rtbh", "a"), Entry("rtbh", "b")},
       util::Status::Ok(),
       "quellroute_announced{kind=\"flowspec\"} 0\n"
       "quellroute_announced{kind=\"rtbh\"} 2\n"
       "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
       "# TYPE quellroute_apply_errors_total counter\n"
       "quellroute_apply_errors_total 0\n"},
      {"partial failure still refreshes, counts once",
       {Entry("flowspec", "f"), Entry("rtbh", "a")},
       util::JoinErrors({{"announce a: x"}, {"announce b: y"}}),
       "quellroute_announced{kind=\"flowspec\"} 1\n"
       "quellroute_announced{kind=\"rtbh\"} 1\n"
       "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
       "# TYPE quellroute_apply_errors_total counter\n"
       "quellroute_apply_errors_total 1\n"},
      {"empty set writes both kinds as 0",
       {},
       util::Status::Ok(),
       "quellroute_announced{kind=\"flowspec\"} 0\n"
       "quellroute_announced{kind=\"rtbh\"} 0\n"
       "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
       "# TYPE quellroute_apply_errors_total counter\n"
       "quellroute_apply_errors_total 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApplier fake;
    fake.after = c.after;
    // The added and withdrawn counts 7 and 3 must come back from the wrapper unchanged.
    fake.result = {7, 3, c.status};
    metrics::Metrics m;
    meteredApplier applier(fake, m);
    // An empty stop token and an empty desired set are enough, because the fake ignores both.
    api::ApplyResult got = applier.ApplyDesired({}, {});
    EXPECT_EQ(fake.applies, 1);
    EXPECT_EQ(got.added, 7);
    EXPECT_EQ(got.withdrawn, 3);
    EXPECT_EQ(got.status.ok(), c.status.ok());
    EXPECT_EQ(got.status.error().message, c.status.error().message);
    EXPECT_EQ(Exposition(m), std::string(kGaugeHeader) + c.want);
  }
}

// The gauges are replaced, not summed: after three applies only the last set of one flowspec entry
// shows. The two failed applies leave the counter at 2.
TEST(MeteredApplier, GaugesFollowTheLatestSetAndErrorsAccumulate) {
  FakeApplier fake;
  metrics::Metrics m;
  meteredApplier applier(fake, m);
  fake.after = {Entry("rtbh", "a"), Entry("rtbh", "b"), Entry("flowspec", "f")};
  fake.result.status = util::Error{"boom"};
  (void)applier.ApplyDesired({}, {});
  fake.after = {Entry("flowspec", "f")};
  (void)applier.ApplyDesired({}, {});
  fake.result.status = util::Status::Ok();
  (void)applier.ApplyDesired({}, {});
  EXPECT_EQ(m.ApplyErrs.Value(), 2);
  EXPECT_EQ(Exposition(m),
            std::string(kGaugeHeader) +
                "quellroute_announced{kind=\"flowspec\"} 1\n"
                "quellroute_announced{kind=\"rtbh\"} 0\n"
                "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
                "# TYPE quellroute_apply_errors_total counter\n"
                "quellroute_apply_errors_total 2\n");
}

TEST(MeteredApplier, ReadsPassThroughWithoutTouchingMetrics) {
  FakeApplier fake;
  fake.current = {Entry("rtbh", "a")};
  metrics::Metrics m;
  meteredApplier applier(fake, m);
  EXPECT_EQ(applier.Current(), fake.current);
  auto states = applier.PeerStates({});
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->at(0).State, "ACTIVE");
  // No gauge lines appear because nothing was applied, while the error counter is present at 0
  // from the start.
  EXPECT_EQ(Exposition(m),
            "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
            "# TYPE quellroute_apply_errors_total counter\n"
            "quellroute_apply_errors_total 0\n");
}

}  // namespace
}  // namespace daemon_app
