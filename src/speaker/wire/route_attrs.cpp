// Route attributes per kind of neighbour (RFC 4271 5.1, RFC 6793 4.2.2) and
// learned routes' attributes from their decoded UPDATE (RFC 6793 4.2.3).
#include "speaker/wire/route_attrs.hpp"

#include <algorithm>
#include <cstring>

#include "speaker/wire/flowspec.hpp"

namespace speaker::wire {

void RouteAttrs::Clear() {
  source = RouteSource::kLocal;
  origin = 0;
  as_path.clear();
  has_next_hop = false;
  next_hop = netaddr::Addr{};
  med.reset();
  local_pref.reset();
  communities.clear();
  ext_communities.clear();
  others.clear();
}

namespace {

constexpr uint32_t kDefaultLocalPref = 100;
constexpr size_t kMaxSegmentAsns = 255;
constexpr uint8_t kOptionalTransitive = attr::kOptional | attr::kTransitive;

bool IsConfed(const AsSegment& s) {
  return s.type == kAsConfedSequence || s.type == kAsConfedSet;
}

// The path as this neighbour sees it: own AS prepended towards eBGP, where
// confederation segments do not belong (RFC 5065 5.3). An empty segment
// carries nothing and is not written.
std::vector<AsSegment> PathFor(const RouteAttrs& a, ExportKind kind, uint32_t own_as) {
  std::vector<AsSegment> out;
  out.reserve(a.as_path.size() + 1);
  for (const AsSegment& s : a.as_path) {
    if (kind.ibgp || !IsConfed(s)) out.push_back(s);
  }
  if (!kind.ibgp) {
    if (!out.empty() && out.front().type == kAsSequence &&
        out.front().asns.size() < kMaxSegmentAsns) {
      out.front().asns.insert(out.front().asns.begin(), own_as);
    } else {
      out.insert(out.begin(), AsSegment{kAsSequence, {own_as}});
    }
  }
  std::erase_if(out, [](const AsSegment& s) { return s.asns.empty(); });
  return out;
}

// RFC 6793 4.2.2: AS4_PATH goes along only when a number needs four octets;
// it holds no confederation segments.
std::optional<As4Path> As4PathFor(const std::vector<AsSegment>& path) {
  As4Path p;
  bool needed = false;
  for (const AsSegment& s : path) {
    if (IsConfed(s)) continue;
    for (uint32_t as : s.asns) needed = needed || as > 0xFFFF;
    p.segments.push_back(s);
  }
  if (!needed) return std::nullopt;
  return p;
}

uint32_t Be32(const std::string& v, size_t at) {
  uint32_t x = 0;
  for (size_t i = 0; i < 4; ++i) x = x << 8 | static_cast<uint8_t>(v[at + i]);
  return x;
}

// NEXT_HOP or the MP_REACH_NLRI next hop (RFC 4271 5.1.3): eBGP gets the
// session's local address for learned routes; own routes keep a specified
// next hop towards everyone. True when NEXT_HOP holds the local address.
bool AddNextHop(const RouteAttrs& a, ExportKind kind, std::vector<Attribute>& attrs,
                EncodedAttrs& out) {
  if (!a.has_next_hop) return false;
  bool self = a.next_hop.IsUnspecified() || (!kind.ibgp && a.source != RouteSource::kLocal);
  if (self && kind.local_v6) {
    out.unicast_in_mp = true;
    out.mp_next_hop.assign(16, '\0');
    out.mp_next_hop_at = 0;
  } else if (self) {
    attrs.push_back(NextHop{0});
    return true;
  } else if (a.next_hop.Is4()) {
    attrs.push_back(NextHop{a.next_hop.V4()});
  } else {
    out.unicast_in_mp = true;
    out.mp_next_hop.assign(reinterpret_cast<const char*>(a.next_hop.bytes.data()), 16);
  }
  return false;
}

std::vector<Attribute> AttributesFor(const RouteAttrs& a, ExportKind kind, uint32_t own_as,
                                     EncodedAttrs& out, bool& next_hop_self) {
  std::vector<Attribute> attrs;
  attrs.push_back(Origin{a.origin});
  std::vector<AsSegment> path = PathFor(a, kind, own_as);
  if (!kind.four_octet_as) {
    if (auto as4 = As4PathFor(path)) attrs.push_back(std::move(*as4));
  }
  attrs.push_back(AsPath{std::move(path), kind.four_octet_as});
  next_hop_self = AddNextHop(a, kind, attrs, out);
  // MED is not passed to other ASes (RFC 4271 5.1.4).
  if (kind.ibgp && a.med) attrs.push_back(Med{*a.med});
  if (kind.ibgp) {
    bool keep = a.source == RouteSource::kIbgp && a.local_pref;
    attrs.push_back(LocalPref{keep ? *a.local_pref : kDefaultLocalPref});
  }
  if (!a.communities.empty()) attrs.push_back(Communities{a.communities});
  if (!a.ext_communities.empty()) {
    attrs.push_back(
        UnknownAttr{kOptionalTransitive, attr::kExtendedCommunities, a.ext_communities});
  }
  for (const RawAttr& r : a.others) {
    // AGGREGATOR is held with a 4-octet AS; a 2-octet session gets AS_TRANS
    // and AS4_AGGREGATOR when the AS does not fit.
    if (r.type == attr::kAggregator && !kind.four_octet_as && r.value.size() == 8) {
      uint32_t as = Be32(r.value, 0), addr = Be32(r.value, 4);
      attrs.push_back(Aggregator{as, addr, false});
      if (as > 0xFFFF) attrs.push_back(As4Aggregator{as, addr});
    } else {
      attrs.push_back(r);
    }
  }
  std::stable_sort(attrs.begin(), attrs.end(), [](const Attribute& x, const Attribute& y) {
    return TypeCode(x) < TypeCode(y);
  });
  return attrs;
}

}  // namespace

EncodedAttrs EncodeRouteAttrs(const RouteAttrs& a, ExportKind kind, uint32_t own_as) {
  EncodedAttrs out;
  bool next_hop_self = false;
  for (const Attribute& at : AttributesFor(a, kind, own_as, out, next_hop_self)) {
    std::string& dst = TypeCode(at) < attr::kMpReach ? out.head : out.tail;
    if (next_hop_self && std::holds_alternative<NextHop>(at)) {
      out.head_next_hop_at = static_cast<int32_t>(dst.size() + 3);
    }
    AppendAttribute(dst, at);
  }
  return out;
}

namespace {

// AGGREGATOR is held in its 4-octet form (RFC 6793 4.2.3 for the merge).
RawAttr HeldAggregator(uint32_t as, uint32_t addr) {
  std::string v;
  Writer w(v);
  w.put32(as);
  w.put32(addr);
  return RawAttr{kOptionalTransitive, attr::kAggregator, std::move(v)};
}

}  // namespace

void LearnedRouteAttrs(const DecodedUpdate& u, bool ibgp, bool four_octet_as, RouteAttrs& out) {
  out.Clear();
  out.source = ibgp ? RouteSource::kIbgp : RouteSource::kEbgp;
  const As4Path* as4 = nullptr;
  const Aggregator* aggregator = nullptr;
  const As4Aggregator* as4_aggregator = nullptr;
  for (const Attribute& a : u.attributes) {
    if (auto* o = std::get_if<Origin>(&a)) out.origin = o->value;
    if (auto* p = std::get_if<AsPath>(&a)) out.as_path = p->segments;
    if (auto* m = std::get_if<Med>(&a)) out.med = m->value;
    if (auto* l = std::get_if<LocalPref>(&a)) out.local_pref = l->value;
    if (std::holds_alternative<AtomicAggregate>(a)) {
      out.others.push_back(RawAttr{attr::kTransitive, attr::kAtomicAggregate, {}});
    }
    if (auto* c = std::get_if<Communities>(&a)) out.communities = c->values;
    if (auto* e = std::get_if<ExtendedCommunities>(&a)) {
      for (const auto& v : e->values) out.ext_communities.append(v.begin(), v.end());
    }
    if (auto* p = std::get_if<As4Path>(&a)) as4 = p;
    if (auto* g = std::get_if<Aggregator>(&a)) aggregator = g;
    if (auto* g = std::get_if<As4Aggregator>(&a)) as4_aggregator = g;
    if (auto* x = std::get_if<UnknownAttr>(&a)) {
      if (auto kept = ForReadvertisement(*x)) out.others.push_back(std::move(*kept));
    }
  }
  // RFC 6793 4.2.3: AS4_PATH and AS4_AGGREGATOR count only on 2-octet sessions,
  // and AS4_PATH is ignored when AGGREGATOR carries a real 2-octet AS.
  bool as4_valid = !four_octet_as && (!aggregator || aggregator->as == kAsTrans);
  if (as4 && as4_valid) out.as_path = MergeAs4Path(out.as_path, as4->segments);
  if (aggregator) {
    bool use4 = !four_octet_as && as4_aggregator && aggregator->as == kAsTrans;
    out.others.push_back(use4 ? HeldAggregator(as4_aggregator->as, as4_aggregator->addr)
                              : HeldAggregator(aggregator->as, aggregator->addr));
  }
  std::stable_sort(out.others.begin(), out.others.end(),
                   [](const RawAttr& a, const RawAttr& b) { return a.type < b.type; });
}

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

void AppendTrafficRate(std::string& ext_communities, uint16_t as, float bytes_per_second) {
  const auto c = TrafficRateCommunity(as, bytes_per_second);
  ext_communities.append(c.begin(), c.end());
}

}  // namespace speaker::wire
