#pragma once
// One neighbour as the announcer reports it (PeerStates): what the HTTP API
// answers and the poller records. bgp::Server fills it in.
#include <string>

namespace api {

struct PeerState {
  std::string Address;  // as configured
  std::string State;    // "ESTABLISHED", "IDLE", ...
  friend bool operator==(const PeerState&, const PeerState&) = default;
};

}  // namespace api
