#pragma once
// Server: the daemon's handle on the embedded speaker. It starts and stops the
// speaker, lists neighbour states, and reconciles the announced set with a
// desired list (ApplyDesired) through add/del.
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "announce/announcement.hpp"
#include "api/applier.hpp"
#include "bgp/current_map.hpp"
#include "bgp/paths.hpp"
#include "bgp/peer_state.hpp"
#include "config/config.hpp"
#include "speaker/speaker.hpp"
#include "util/result.hpp"

namespace bgp {

// The two operations through which reconciliation reaches the speaker.
class pathOps {
 public:
  virtual ~pathOps() = default;
  virtual util::Status add(std::stop_token ctx, const announce::Announcement& a) = 0;
  virtual util::Status del(std::stop_token ctx, const announce::Announcement& a) = 0;

  // Several entries in order, exactly as if add/del were called for each in
  // turn; one result per entry. Implementations may hand them over at once.
  virtual std::vector<util::Status> addAll(std::stop_token ctx,
                                           const std::vector<const announce::Announcement*>& as) {
    std::vector<util::Status> out;
    out.reserve(as.size());
    for (const auto* a : as) out.push_back(add(ctx, *a));
    return out;
  }
  virtual std::vector<util::Status> delAll(std::stop_token ctx,
                                           const std::vector<const announce::Announcement*>& as) {
    std::vector<util::Status> out;
    out.reserve(as.size());
    for (const auto* a : as) out.push_back(del(ctx, *a));
    return out;
  }
};

// What reconciling `desired` against a current set would do: the entries to
// add (ascending key order; of entries sharing a key the later one in the
// list) and the current entries to withdraw (ascending key order). It points
// into `desired` and at entries of the map: valid while both stay as they
// are, except that adding to the map leaves the withdrawals valid.
class DiffPlan {
 public:
  size_t AddCount() const { return adds_.size(); }
  std::string_view AddKey(size_t i) const;
  const announce::Announcement& AddEntry(size_t i) const { return *adds_[i].entry; }
  const std::vector<const CurrentMap::Entry*>& Withdrawals() const { return withdrawals_; }

 private:
  friend DiffPlan planDiff(const CurrentMap&, const std::vector<announce::Announcement>&);
  // A desired entry that is not current yet: its key lives in keys_.
  struct Add {
    size_t key_at;
    size_t key_len;
    const announce::Announcement* entry;
  };
  std::string keys_;
  std::vector<Add> adds_;
  std::vector<const CurrentMap::Entry*> withdrawals_;
};

// Computes the plan and changes nothing. A desired list of
// util::kRunBesideFrom entries or more is looked up in two halves at once.
DiffPlan planDiff(const CurrentMap& current, const std::vector<announce::Announcement>& desired);

// Brings `current` in line with `desired` by carrying out planDiff's plan:
// additions in ascending key order, then withdrawals in ascending key order;
// every entry is tried.
api::ApplyResult diffApply(std::stop_token ctx, pathOps& ops, CurrentMap& current,
                           const std::vector<announce::Announcement>& desired);

class Server : public api::Applier, public pathOps {
 public:
  Server(config::BGPConfig cfg, config::RTBHConfig rtbh, speaker::Speaker& bgp);

  // Starts the speaker and adds the neighbours. `restored` is called after
  // the speaker started and before the first neighbour is added, so that a
  // set brought back from the state file is in the table before any session
  // can come up; `restarted` tells the neighbours so (graceful restart).
  util::Status Start(std::stop_token ctx, const std::function<void()>& restore = {},
                     bool restarted = false);
  // With graceful restart configured, sessions end without a Cease, so the
  // neighbours keep the routes for the restart time.
  void Stop();

  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;
  // Under the same lock as ApplyDesired, so it sees no apply half done.
  util::Result<api::Plan> PlanDesired(const std::vector<announce::Announcement>& desired) override;
  std::vector<announce::Announcement> Current() override;
  std::optional<std::vector<PeerState>> PeerStates(std::stop_token ctx) override;
  std::map<std::string, int64_t> CountByKind() override;
  // In the order of the configuration; a neighbour the speaker does not list
  // (not added yet) is left out.
  std::vector<api::NeighbourInfo> Neighbours() override;

  util::Status add(std::stop_token ctx, const announce::Announcement& a) override;
  util::Status del(std::stop_token ctx, const announce::Announcement& a) override;
  std::vector<util::Status> addAll(std::stop_token ctx,
                                   const std::vector<const announce::Announcement*>& as) override;
  std::vector<util::Status> delAll(std::stop_token ctx,
                                   const std::vector<const announce::Announcement*>& as) override;

 private:
  // Builds every path, hands the ones that built to the speaker in one batch,
  // and returns one result per entry in order.
  std::vector<util::Status> applyAll(const std::vector<const announce::Announcement*>& as,
                                     bool originate);

  config::BGPConfig cfg;
  config::RTBHConfig rtbh;
  RTBHPaths rtbhPaths;  // rtbh with its communities parsed once
  speaker::Speaker& bgp;
  std::mutex mu;
  CurrentMap current;
};

}  // namespace bgp
