/*
 * Compares two candidate routes step by step in the order of RFC 4271 9.1.2. It stops at the first
 * step whose values differ and records which side won and at which step. Decide performs each
 * comparison and fills in the verdict. When every step ties, the verdict keeps its defaults: first
 * wins, with step kEqual. Both candidates' attrs are dereferenced unconditionally, while peer
 * addresses may be null.
 */
#include "speaker/bestpath.hpp"

#include <algorithm>

namespace speaker {

namespace {

constexpr uint32_t kDefaultLocalPref = 100;

// A verdict when the values differ; nothing when this step leaves them equal.
template <class T>
bool Decide(const T& a, const T& b, bool lower_wins, BestPathStep step, BestPathVerdict& v) {
  // On a tie, v is left untouched and the caller moves on to the next step.
  if (a == b) return false;
  v.first_wins = lower_wins ? a < b : b < a;
  v.step = step;
  return true;
}

// Ranks every IPv4 peer before any IPv6 peer before their bytes are compared.
int AddressOrder(const netaddr::Addr& a) {
  return a.Is4() ? 0 : 1;
}

}  // namespace

uint32_t DegreeOfPreference(const RouteAttrs& a) {
  // For example, an iBGP route with LOCAL_PREF 200 gives 200, while an eBGP route carrying 200
  // still gives 100, as does an iBGP route without LOCAL_PREF.
  if (a.source == RouteSource::kIbgp && a.local_pref) return *a.local_pref;
  return kDefaultLocalPref;
}

const char* BestPathStepName(BestPathStep s) {
  switch (s) {
    case BestPathStep::kEqual:
      return "equal";
    case BestPathStep::kLocalPref:
      return "local-pref";
    case BestPathStep::kLocallyOriginated:
      return "locally-originated";
    case BestPathStep::kAsPathLength:
      return "as-path-length";
    case BestPathStep::kOrigin:
      return "origin";
    case BestPathStep::kMed:
      return "med";
    case BestPathStep::kEbgpOverIbgp:
      return "ebgp-over-ibgp";
    case BestPathStep::kRouterId:
      return "router-id";
    case BestPathStep::kPeerAddress:
      return "peer-address";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

BestPathVerdict ComparePaths(const Candidate& ca, const Candidate& cb) {
  const RouteAttrs& a = *ca.attrs;
  const RouteAttrs& b = *cb.attrs;
  BestPathVerdict v;
  // 9.1.2.1: the higher degree of preference.
  if (Decide(DegreeOfPreference(a), DegreeOfPreference(b), false, BestPathStep::kLocalPref, v)) {
    return v;
  }
  // With lower_wins false, true beats false, so an own route wins over a learned one of equal
  // preference, ahead of AS path length.
  bool a_local = a.source == RouteSource::kLocal;
  bool b_local = b.source == RouteSource::kLocal;
  if (Decide(a_local, b_local, false, BestPathStep::kLocallyOriginated, v)) return v;
  // 9.1.2.2 (a)
  if (Decide(AsPathLength(a.as_path), AsPathLength(b.as_path), true, BestPathStep::kAsPathLength,
             v)) {
    return v;
  }
  // 9.1.2.2 (b)
  if (Decide(a.origin, b.origin, true, BestPathStep::kOrigin, v)) return v;
  // 9.1.2.2 (c): MED only between routes from the same neighbouring AS; a
  // missing MED counts as 0.
  auto as_a = NeighborAs(a.as_path);
  auto as_b = NeighborAs(b.as_path);
  // MED is consulted only if both paths name the same neighbouring AS; otherwise this step is
  // skipped. For example, a missing MED (0) beats a MED of 10.
  if (as_a && as_a == as_b &&
      Decide(a.med.value_or(0), b.med.value_or(0), true, BestPathStep::kMed, v)) {
    return v;
  }
  // 9.1.2.2 (d)
  bool a_ebgp = a.source == RouteSource::kEbgp;
  bool b_ebgp = b.source == RouteSource::kEbgp;
  if (Decide(a_ebgp, b_ebgp, false, BestPathStep::kEbgpOverIbgp, v)) return v;
  // 9.1.2.2 (e), interior cost, does not apply: next hops are not resolved.
  // 9.1.2.2 (f)
  if (Decide(ca.router_id, cb.router_id, true, BestPathStep::kRouterId, v)) return v;
  // 9.1.2.2 (g)
  if (ca.peer_address && cb.peer_address) {
    const netaddr::Addr& pa = *ca.peer_address;
    const netaddr::Addr& pb = *cb.peer_address;
    if (Decide(AddressOrder(pa), AddressOrder(pb), true, BestPathStep::kPeerAddress, v)) return v;
    // std::array compares its bytes lexicographically, so the numerically lower address of the
    // same family wins.
    if (Decide(pa.bytes, pb.bytes, true, BestPathStep::kPeerAddress, v)) return v;
  }
  return v;
}

}  // namespace speaker
