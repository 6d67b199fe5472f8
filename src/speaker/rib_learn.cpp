/*
 * Turns a decoded UPDATE's path attributes into the RouteAttrs a learned route is held with, and
 * turns next-hop octets into an address. LearnedAttrs walks the attribute list once, copying the
 * plain values and remembering AS4_PATH, AGGREGATOR and AS4_AGGREGATOR. It then applies the
 * 4-octet AS rules to the path and aggregator, and sorts the extra attributes by type code.
 * MpNextHop accepts only next hops of 4, 16 or 32 octets.
 */
#include <algorithm>
#include <cstring>

#include "speaker/export_bytes.hpp"
#include "speaker/export_learned.hpp"

namespace speaker {

namespace {

using namespace exportbytes;

// AS_TRANS, the AS a 2-octet speaker puts where a 4-octet AS does not fit.
constexpr uint32_t kAsTrans = 23456;

std::vector<AsSegment> Segments(const std::vector<wire::AsSegment>& in) {
  std::vector<AsSegment> out;
  out.reserve(in.size());
  for (const wire::AsSegment& s : in) out.push_back(AsSegment{s.type, s.asns});
  return out;
}

// AGGREGATOR is held in its 4-octet form (RFC 6793 4.2.3 for the merge).
RawAttr Aggregator(uint32_t as, uint32_t addr) {
  std::string v;
  Put32(v, as);
  Put32(v, addr);
  return RawAttr{kFlagOptional | kFlagTransitive, wire::attr::kAggregator, std::move(v)};
}

}  // namespace

void LearnedAttrs(const wire::DecodedUpdate& u, LearnedSession s, RouteAttrs& out) {
  // `out` may be a reused object, so everything a previous call left in it is cleared first.
  out.Clear();
  out.source = s.ibgp ? RouteSource::kIbgp : RouteSource::kEbgp;
  const wire::As4Path* as4 = nullptr;
  const wire::Aggregator* aggregator = nullptr;
  const wire::As4Aggregator* as4_aggregator = nullptr;
  for (const wire::Attribute& a : u.attributes) {
    if (auto* o = std::get_if<wire::Origin>(&a)) out.origin = o->value;
    if (auto* p = std::get_if<wire::AsPath>(&a)) out.as_path = Segments(p->segments);
    if (auto* m = std::get_if<wire::Med>(&a)) out.med = m->value;
    if (auto* l = std::get_if<wire::LocalPref>(&a)) out.local_pref = l->value;
    if (std::holds_alternative<wire::AtomicAggregate>(a)) {
      out.others.push_back(RawAttr{kFlagTransitive, wire::attr::kAtomicAggregate, {}});
    }
    if (auto* c = std::get_if<wire::Communities>(&a)) out.communities = c->values;
    if (auto* e = std::get_if<wire::ExtendedCommunities>(&a)) {
      for (const auto& v : e->values) out.ext_communities.append(v.begin(), v.end());
    }
    if (auto* p = std::get_if<wire::As4Path>(&a)) as4 = p;
    if (auto* g = std::get_if<wire::Aggregator>(&a)) aggregator = g;
    if (auto* g = std::get_if<wire::As4Aggregator>(&a)) as4_aggregator = g;
    if (auto* x = std::get_if<wire::UnknownAttr>(&a)) {
      if (auto kept = wire::ForReadvertisement(*x)) {
        out.others.push_back(RawAttr{kept->flags, kept->type, kept->value});
      }
    }
  }
  // RFC 6793 4.2.3: AS4_PATH and AS4_AGGREGATOR count only on 2-octet sessions,
  // and AS4_PATH is ignored when AGGREGATOR carries a real 2-octet AS.
  bool as4_valid = !s.four_octet_as && (!aggregator || aggregator->as == kAsTrans);
  // The merge works on wire segments, so the held path goes back to wire form and the result comes
  // back again.
  if (as4 && as4_valid) {
    std::vector<wire::AsSegment> path;
    for (const AsSegment& seg : out.as_path) path.push_back(wire::AsSegment{seg.type, seg.asns});
    out.as_path = Segments(wire::MergeAs4Path(path, as4->segments));
  }
  if (aggregator) {
    // The AS4_AGGREGATOR value is taken only on a 2-octet session whose AGGREGATOR carries
    // AS_TRANS. With AGGREGATOR 23456 and AS4_AGGREGATOR 4200000000, the held aggregator says
    // 4200000000. On a 4-octet session the AGGREGATOR is kept as it is, and any AS4_AGGREGATOR is
    // ignored.
    bool use4 = !s.four_octet_as && as4_aggregator && aggregator->as == kAsTrans;
    out.others.push_back(use4 ? Aggregator(as4_aggregator->as, as4_aggregator->addr)
                              : Aggregator(aggregator->as, aggregator->addr));
  }
  // With the extra attributes in type order, the same set received in a different order gives the
  // same sequence. The sort is stable, so entries of one type keep their arrival order.
  std::stable_sort(out.others.begin(), out.others.end(),
                   [](const RawAttr& a, const RawAttr& b) { return a.type < b.type; });
}

// 4 octets give an IPv4 address and 16 an IPv6 one. Of 32 octets only the first 16 are kept. Any
// other length returns false and leaves `out` as a default Addr.
bool MpNextHop(const std::string& octets, netaddr::Addr& out) {
  out = netaddr::Addr{};
  if (octets.size() == 4) {
    out.is4 = true;
    std::memcpy(out.bytes.data(), octets.data(), 4);
    return true;
  }
  if (octets.size() == 16 || octets.size() == 32) {
    std::memcpy(out.bytes.data(), octets.data(), 16);
    return true;
  }
  return false;
}

}  // namespace speaker
