#pragma once
// ForwardingApplier: an api::Applier that passes every call on to another.
// The daemon's wrappers around the announcer (metrics, status and dead-man
// timer) derive from it and override only what they add to.
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/applier.hpp"

namespace daemon_app {

class ForwardingApplier : public api::Applier {
 public:
  // `inner` must outlive the wrapper.
  explicit ForwardingApplier(api::Applier& inner) : inner_(inner) {}

  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override {
    return inner_.ApplyDesired(ctx, desired);
  }
  util::Result<api::Plan> PlanDesired(const std::vector<announce::Announcement>& desired) override {
    return inner_.PlanDesired(desired);
  }
  std::vector<announce::Announcement> Current() override { return inner_.Current(); }
  std::map<std::string, int64_t> CountByKind() override { return inner_.CountByKind(); }
  std::vector<api::NeighbourInfo> Neighbours() override { return inner_.Neighbours(); }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token ctx) override {
    return inner_.PeerStates(ctx);
  }

 protected:
  api::Applier& inner_;
};

}  // namespace daemon_app
