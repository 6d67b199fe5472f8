#pragma once
// Best-path selection between routes for one NLRI (RFC 4271 9.1.2), as a
// comparator that also says which step decided, so tests and logs can tell.
#include <cstdint>

#include "netaddr/netaddr.hpp"
#include "speaker/export_route.hpp"

namespace speaker {

enum class BestPathStep {
  kEqual,              // no step told them apart
  kLocalPref,          // 9.1.2.1: highest degree of preference (LOCAL_PREF)
  kLocallyOriginated,  // own routes before learned ones
  kAsPathLength,       // 9.1.2.2 (a): shortest AS_PATH
  kOrigin,             // 9.1.2.2 (b): lowest ORIGIN
  kMed,                // 9.1.2.2 (c): lowest MED among routes from one AS
  kEbgpOverIbgp,       // 9.1.2.2 (d): eBGP-learned before iBGP-learned
  kRouterId,           // 9.1.2.2 (f): lowest BGP Identifier
  kPeerAddress,        // 9.1.2.2 (g): lowest peer address
};

const char* BestPathStepName(BestPathStep s);

struct Candidate {
  const RouteAttrs* attrs = nullptr;
  uint32_t router_id = 0;                       // the neighbour's; 0 for own routes
  const netaddr::Addr* peer_address = nullptr;  // null for own routes
};

struct BestPathVerdict {
  bool first_wins = true;
  BestPathStep step = BestPathStep::kEqual;
};

// Which of two candidates for the same NLRI is preferred, and why.
BestPathVerdict ComparePaths(const Candidate& a, const Candidate& b);

// The degree of preference of 9.1.1: LOCAL_PREF as received over iBGP, 100
// for eBGP-learned and own routes.
uint32_t DegreeOfPreference(const RouteAttrs& a);

}  // namespace speaker
