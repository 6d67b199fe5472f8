#pragma once
// The neighbour-state record of PeerStates lives with the API's Applier
// interface, which the announcer implements; bgp names it as its own.
#include "api/peer_state.hpp"

namespace bgp {

using PeerState = api::PeerState;

}  // namespace bgp
