#pragma once
// The path attributes of one route as the routing table holds them, whatever
// neighbour they go to, and their encoding per kind of neighbour: own AS
// prepended towards eBGP, LOCAL_PREF towards iBGP, 2-octet AS numbers with
// AS_TRANS and AS4_PATH towards a neighbour without 4-octet AS support
// (RFC 4271 5.1, RFC 6793 4.2.2). Routes learned from a neighbour are turned
// into this form from their decoded UPDATE; own paths are filled in by the
// speaker from the records it is handed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netaddr/netaddr.hpp"
#include "speaker/wire/update.hpp"

namespace speaker::wire {

// Where a route came from; decides LOCAL_PREF, MED and split-horizon rules.
enum class RouteSource : uint8_t { kLocal, kIbgp, kEbgp };

// An attribute passed on as received (ATOMIC_AGGREGATE, AGGREGATOR in its
// 4-octet form, optional transitive attributes this speaker does not know).
using RawAttr = UnknownAttr;

struct RouteAttrs {
  RouteSource source = RouteSource::kLocal;
  uint8_t origin = 0;
  std::vector<AsSegment> as_path;  // 4-octet numbers (AS4_PATH already merged)
  // Unicast only. Unspecified (0.0.0.0 or ::) means the session's local address.
  bool has_next_hop = false;
  netaddr::Addr next_hop;
  std::optional<uint32_t> med;
  std::optional<uint32_t> local_pref;  // as received over iBGP
  std::vector<uint32_t> communities;
  std::string ext_communities;  // 8-octet entries, concatenated
  std::vector<RawAttr> others;  // ascending type code

  void Clear();
  friend bool operator==(const RouteAttrs&, const RouteAttrs&) = default;
};

// Which octets a neighbour gets depends only on these facts about its session.
struct ExportKind {
  bool ibgp = false;
  bool four_octet_as = false;
  bool local_v6 = false;  // the session's local address is IPv6 (next hop self)

  size_t Index() const { return (ibgp ? 1 : 0) | (four_octet_as ? 2 : 0) | (local_v6 ? 4 : 0); }
};
constexpr size_t kExportKinds = 8;

// The attributes of one route as sent to one kind of neighbour, split around
// MP_REACH_NLRI (type 14) so that messages can be put together from parts.
struct EncodedAttrs {
  std::string head;  // attributes with a type code below 14
  std::string tail;  // attributes with a type code above 15
  // Unicast routes whose next hop is IPv6 travel in MP_REACH_NLRI (RFC 4760)
  // with this next hop; the head then has no NEXT_HOP attribute.
  bool unicast_in_mp = false;
  std::string mp_next_hop;
  // Where the session's local address goes (next hop self): an offset into
  // head (4 octets) or into mp_next_hop (16 octets); -1 when not needed.
  int32_t head_next_hop_at = -1;
  int32_t mp_next_hop_at = -1;

  size_t AttrOctets() const { return head.size() + tail.size(); }
};

// The attributes of `a` for one kind of neighbour, in ascending type code.
EncodedAttrs EncodeRouteAttrs(const RouteAttrs& a, ExportKind kind, uint32_t own_as);

// The attributes the routes of `u` share, without a next hop. A 2-octet
// session's AS_PATH is merged with AS4_PATH (RFC 6793 4.2.3), likewise
// AGGREGATOR with AS4_AGGREGATOR; unknown optional transitive attributes are
// kept with the Partial bit set and unknown non-transitive ones dropped.
void LearnedRouteAttrs(const DecodedUpdate& u, bool ibgp, bool four_octet_as, RouteAttrs& out);

// The next hop of MP_REACH_NLRI octets: 4 octets IPv4, 16 or 32 (global and
// link-local, RFC 2545) IPv6 whose global address is used. False otherwise.
bool MpNextHop(const std::string& octets, netaddr::Addr& out);

// The traffic-rate extended community in the form RouteAttrs holds it.
void AppendTrafficRate(std::string& ext_communities, uint16_t as, float bytes_per_second);

}  // namespace speaker::wire
