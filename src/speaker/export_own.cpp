/*
 * Turns a locally configured path record into its wire NLRI and its RIB attributes. NlriOf accepts
 * two families. For IPv4 unicast, V4Of validates the prefix and it is appended as length and
 * address octets. For IPv4 flowspec, ComponentOf maps each rule to a wire component before the
 * whole rule is encoded. AttrsOf clears the attributes, marks them locally originated and lets
 * AttrReader apply each attribute record in turn, stopping at the first error. Errors come back as
 * messages naming the offending value.
 */
#include "speaker/export_own.hpp"

#include <fmt/format.h>

#include <optional>

#include "speaker/wire/flowspec.hpp"
#include "speaker/wire/route_update.hpp"

namespace speaker {

namespace {

// The IPv4 address of a prefix record.
util::Result<uint32_t> V4Of(const std::string& address, uint32_t len) {
  auto a = netaddr::ParseAddr(address);
  if (!a.ok()) return a.error();
  // Rejects IPv6 text and lengths above 32, so only an IPv4 prefix gets through.
  if (!a->Is4()) return util::Error{fmt::format("not an IPv4 address: {}", address)};
  if (len > 32) return util::Error{fmt::format("prefix length out of range: {}", len)};
  return a->V4();
}

struct ComponentOf {
  util::Result<wire::FlowComponent> operator()(const FlowSpecPrefixRule& r) const {
    // Only types 1 and 2 (destination and source prefix, RFC 8955 4.2.2) are prefix components,
    // and in IPv4 their offset must be 0.
    if (r.type != 1 && r.type != 2) {
      return util::Error{fmt::format("flowspec prefix component of type {}", r.type)};
    }
    if (r.offset != 0) return util::Error{"flowspec IPv4 prefix with an offset"};
    auto v4 = V4Of(r.address, r.prefix_len);
    if (!v4.ok()) return v4.error();
    wire::FlowComponent c;
    c.type = static_cast<uint8_t>(r.type);
    c.prefix = *v4;
    c.prefix_len = static_cast<uint8_t>(r.prefix_len);
    return c;
  }

  util::Result<wire::FlowComponent> operator()(const FlowSpecNumericRule& r) const {
    // Types 3 to 12 are operator/value components. Each item becomes one op with its value, and at
    // least one item is required.
    if (r.type < 3 || r.type > 12) {
      return util::Error{fmt::format("flowspec numeric component of type {}", r.type)};
    }
    if (r.items.empty()) return util::Error{"flowspec component without items"};
    wire::FlowComponent c;
    c.type = static_cast<uint8_t>(r.type);
    for (const FlowSpecNumericItem& it : r.items) {
      c.ops.push_back(wire::FlowOp{static_cast<uint8_t>(it.op), it.value});
    }
    return c;
  }
};

struct AttrReader {
  RouteAttrs& attrs;
  bool& have_next_hop_record;

  util::Status operator()(const OriginAttr& o) {
    // ORIGIN must be 0, 1 or 2; anything larger fails the whole path.
    if (o.origin > 2) return util::Error{fmt::format("invalid origin: {}", o.origin)};
    attrs.origin = static_cast<uint8_t>(o.origin);
    return {};
  }
  util::Status operator()(const NextHopAttr& n) {
    // Every rtbh path carries the configured next hop: the same text is
    // parsed once, not once per path.
    thread_local std::string last_text;
    thread_local std::optional<netaddr::Addr> last_addr;
    // Parses again only when the text changes or nothing is cached yet. A failed parse, including
    // an address with a zone, leaves the cache as it was.
    if (n.next_hop != last_text || !last_addr) {
      auto a = netaddr::ParseAddr(n.next_hop);
      if (!a.ok() || !a->zone.empty()) {
        return util::Error{fmt::format("invalid nexthop address: {}", n.next_hop)};
      }
      last_text = n.next_hop;
      last_addr = *a;
    }
    have_next_hop_record = true;
    attrs.next_hop = *last_addr;
    return {};
  }
  util::Status operator()(const CommunitiesAttr& c) {
    // Communities from several records accumulate in record order.
    attrs.communities.insert(attrs.communities.end(), c.communities.begin(), c.communities.end());
    return {};
  }
  util::Status operator()(const ExtendedCommunitiesAttr& e) {
    for (const ExtendedCommunity& c : e.communities) {
      std::visit(
          [&](const TrafficRateExtended& t) {
            // The AS is narrowed to 16 bits for the traffic-rate community's 2-octet AS field.
            wire::AppendTrafficRate(attrs.ext_communities, static_cast<uint16_t>(t.as), t.rate);
          },
          c);
    }
    return {};
  }
};

}  // namespace

util::Result<OwnNlri> NlriOf(const Path& p) {
  OwnNlri n;
  if (p.afi == wire::kAfiIpv4 && p.safi == wire::kSafiUnicast) {
    const auto* pfx = std::get_if<IPv4Prefix>(&p.nlri);
    if (!pfx) return util::Error{"IPv4 unicast path without an IPv4 prefix"};
    auto v4 = V4Of(pfx->address, pfx->prefix_len);
    if (!v4.ok()) return v4.error();
    n.family = RouteFamily::kIPv4Unicast;
    // These unicast NLRI octets are also the route's key in the table.
    wire::AppendPrefix(n.nlri, wire::Ipv4Prefix{*v4, static_cast<uint8_t>(pfx->prefix_len)});
    return n;
  }
  if (p.afi == wire::kAfiIpv4 && p.safi == wire::kSafiFlowSpec) {
    const auto* fs = std::get_if<FlowSpecNLRI>(&p.nlri);
    if (!fs) return util::Error{"IPv4 flowspec path without a flowspec NLRI"};
    wire::FlowSpecNlri rule;
    // Components keep the order of the configured rules; the first one that fails aborts the path.
    for (const FlowSpecRule& r : fs->rules) {
      auto c = std::visit(ComponentOf{}, r);
      if (!c.ok()) return c.error();
      rule.components.push_back(std::move(c).value());
    }
    auto enc = wire::EncodeFlowSpecNlri(rule);
    if (!enc.ok()) return enc.error();
    n.family = RouteFamily::kIPv4FlowSpec;
    n.nlri = std::move(enc).value();
    return n;
  }
  return util::Error{fmt::format("unsupported address family: afi {} safi {}", p.afi, p.safi)};
}

util::Status AttrsOf(const Path& p, RouteFamily family, RouteAttrs& attrs) {
  // Cleared first so a reused RouteAttrs carries nothing over from a previous path.
  attrs.Clear();
  attrs.source = RouteSource::kLocal;
  bool have_next_hop = false;
  for (const PathAttribute& a : p.attrs) {
    util::Status st = std::visit(AttrReader{attrs, have_next_hop}, a);
    if (!st.ok()) return st;
  }
  if (family == RouteFamily::kIPv4FlowSpec) {
    // Flowspec rules carry no next hop (RFC 8955 6): the record is not sent.
    attrs.next_hop = netaddr::Addr{};
    return {};
  }
  // A unicast path must have had a NEXT_HOP record; only then is has_next_hop set.
  if (!have_next_hop) return util::Error{"IPv4 unicast path without NEXT_HOP"};
  attrs.has_next_hop = true;
  // wire::MaxCommunities is told whether the next hop is IPv6. Paths with more communities than it
  // returns are refused here, before any UPDATE is built.
  size_t max = wire::MaxCommunities(attrs.next_hop.Is6());
  if (attrs.communities.size() > max) {
    return util::Error{fmt::format("too many communities: {} (at most {} fit one UPDATE)",
                                   attrs.communities.size(), max)};
  }
  return {};
}

}  // namespace speaker
