#pragma once
#include <string>

namespace bgp {

// One neighbour as reported by PeerStates.
struct PeerState {
  std::string Address;  // as configured
  std::string State;    // "ESTABLISHED", "IDLE", ...
  friend bool operator==(const PeerState&, const PeerState&) = default;
};

}  // namespace bgp
