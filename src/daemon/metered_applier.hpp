#pragma once
// meteredApplier: wraps the announcer for the control API. It passes every call on to
// the BGP announcer and keeps the metrics current: after every apply it counts a
// failure and refreshes the announced-entries gauge from the current set.
//
// It wraps the api::Applier interface rather than bgp::Server itself, so the
// metric bookkeeping can be tested over a fake announcer; bgp::Server's other
// operations (Start, Stop, add, del) are called on the Server directly.
#include <optional>
#include <stop_token>
#include <vector>

#include "daemon/forwarding_applier.hpp"
#include "metrics/metrics.hpp"

namespace daemon_app {

class meteredApplier : public ForwardingApplier {
 public:
  // Both must outlive the wrapper.
  meteredApplier(api::Applier& s, metrics::Metrics& m) : ForwardingApplier(s), m(m) {}

  // The announcer's result, unchanged. A failed call counts once in
  // quellroute_apply_errors_total; quellroute_announced is refreshed for both
  // kinds whether or not the apply failed.
  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;

 private:
  metrics::Metrics& m;
};

}  // namespace daemon_app
