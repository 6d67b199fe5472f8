#pragma once
// What the HTTP API needs of the BGP announcer. bgp::Server implements it, and
// so does the metered wrapper that keeps the metrics current.
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "announce/announcement.hpp"
#include "api/peer_state.hpp"
#include "util/result.hpp"

namespace api {

struct ApplyResult {
  int64_t added = 0;
  int64_t withdrawn = 0;
  util::Status status;  // the joined error when something failed
};

class Applier {
 public:
  virtual ~Applier() = default;
  virtual ApplyResult ApplyDesired(std::stop_token ctx,
                                   const std::vector<announce::Announcement>& desired) = 0;
  // In canonical-key order; empty (never absent) when nothing is announced.
  virtual std::vector<announce::Announcement> Current() = 0;
  // How many current entries there are of each kind (kinds with none may be
  // left out). The default counts a copy of the current set; an announcer
  // that keeps counts answers without it.
  virtual std::map<std::string, int64_t> CountByKind() {
    std::map<std::string, int64_t> counts;
    for (const announce::Announcement& a : Current()) ++counts[a.Kind];
    return counts;
  }
  // Sorted by address; nullopt when the speaker reports no neighbour.
  virtual std::optional<std::vector<PeerState>> PeerStates(std::stop_token ctx) = 0;
};

}  // namespace api
