#pragma once
// What the HTTP API needs of the BGP announcer. bgp::Server implements it, and
// so does the metered wrapper that keeps the metrics current.
#include <chrono>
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

// One entry of a plan: its canonical key and its ID.
struct PlannedEntry {
  std::string key;
  std::string id;
};

// What an apply of a desired list would do if the speaker accepted every
// entry: the additions, then the withdrawals, each in the order applied.
struct Plan {
  std::vector<PlannedEntry> add;
  std::vector<PlannedEntry> withdraw;
};

// One configured neighbour as GET /v0/neighbours shows it.
struct NeighbourInfo {
  std::string address;
  uint32_t as = 0;
  std::string state;                            // the state's name, as in PeerStates
  std::chrono::system_clock::time_point since;  // of the last state change
  // The last NOTIFICATION sent or received, or connection failure.
  struct Error {
    std::string message;  // "notification received 6/2", "connect: Connection refused"
    std::chrono::system_clock::time_point time;
  };
  std::optional<Error> last_error{};
  // While ESTABLISHED: the negotiated hold time (seconds) and families
  // ("ipv4-unicast", "ipv4-flowspec").
  std::optional<int64_t> hold_time{};
  std::vector<std::string> families{};
  // Of the ESTABLISHED session, or the last one: see the README.
  uint64_t own_paths_sent = 0;
  uint64_t pending = 0;
  uint64_t messages_sent = 0;
  uint64_t messages_received = 0;
};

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
  // What ApplyDesired would do with `desired` now; changes nothing. An
  // announcer that cannot tell answers with an error.
  virtual util::Result<Plan> PlanDesired(const std::vector<announce::Announcement>& desired) {
    (void)desired;
    return util::Error{"planning is not available"};
  }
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
  // Every configured neighbour in configuration order. An announcer that
  // cannot tell gives none.
  virtual std::vector<NeighbourInfo> Neighbours() { return {}; }
  // Sorted by address; nullopt when the speaker reports no neighbour.
  virtual std::optional<std::vector<PeerState>> PeerStates(std::stop_token ctx) = 0;
};

}  // namespace api
