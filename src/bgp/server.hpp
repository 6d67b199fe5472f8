#pragma once
// Server: the daemon's handle on the embedded speaker. It starts and stops the
// speaker, lists neighbour states, and reconciles the announced set with a
// desired list (ApplyDesired) through add/del.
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

// Brings `current` in line with `desired`: additions in ascending key order,
// then withdrawals in ascending key order; every entry is tried.
api::ApplyResult diffApply(std::stop_token ctx, pathOps& ops, CurrentMap& current,
                           const std::vector<announce::Announcement>& desired);

class Server : public api::Applier, public pathOps {
 public:
  Server(config::BGPConfig cfg, config::RTBHConfig rtbh, speaker::Speaker& bgp);

  util::Status Start(std::stop_token ctx);
  void Stop();

  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;
  std::vector<announce::Announcement> Current() override;
  std::optional<std::vector<PeerState>> PeerStates(std::stop_token ctx) override;
  std::map<std::string, int64_t> CountByKind() override;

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
