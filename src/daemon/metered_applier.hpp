#pragma once
// meteredApplier: the Applier the control API uses. It passes every call on to
// the BGP announcer and keeps the metrics current: after every apply it counts a
// failure and refreshes the announced-entries gauge from the current set.
//
// It wraps the api::Applier interface rather than bgp::Server itself, so the
// metric bookkeeping can be tested over a fake announcer; bgp::Server's other
// operations (Start, Stop, add, del) are called on the Server directly.
#include <optional>
#include <stop_token>
#include <vector>

#include "api/applier.hpp"
#include "metrics/metrics.hpp"

namespace daemon_app {

class meteredApplier : public api::Applier {
 public:
  // Both must outlive the wrapper.
  meteredApplier(api::Applier& s, metrics::Metrics& m) : s_(s), m(m) {}

  // The announcer's result, unchanged. A failed call counts once in
  // quellroute_apply_errors_total; quellroute_announced is refreshed for both
  // kinds whether or not the apply failed.
  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;
  std::vector<announce::Announcement> Current() override { return s_.Current(); }
  std::map<std::string, int64_t> CountByKind() override { return s_.CountByKind(); }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token ctx) override {
    return s_.PeerStates(ctx);
  }

 private:
  api::Applier& s_;
  metrics::Metrics& m;
};

}  // namespace daemon_app
