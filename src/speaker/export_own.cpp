#include "speaker/export_own.hpp"

#include <fmt/format.h>

#include <bit>

#include "speaker/export_bytes.hpp"
#include "speaker/export_update.hpp"

namespace speaker {

namespace {

using namespace exportbytes;

constexpr uint16_t kAfiIpv4 = 1;
constexpr uint8_t kSafiUnicast = 1;
constexpr uint8_t kSafiFlowSpec = 133;
constexpr uint8_t kFlowSpecLengthBits = 0x30;  // RFC 8955 4.2.1.1: value length code
constexpr size_t kFlowSpecShortLengthLimit = 240;
constexpr size_t kFlowSpecMaxLength = 4095;

// Length octet and the address octets the length needs, host bits cleared.
util::Status PutPrefix(std::string& out, const std::string& address, uint32_t len) {
  auto a = netaddr::ParseAddr(address);
  if (!a.ok()) return a.error();
  if (!a->Is4()) return util::Error{fmt::format("not an IPv4 address: {}", address)};
  if (len > 32) return util::Error{fmt::format("prefix length out of range: {}", len)};
  uint32_t v = a->V4();
  if (len < 32) v &= len == 0 ? 0 : ~((uint32_t{1} << (32 - len)) - 1);
  Put8(out, static_cast<uint8_t>(len));
  for (uint32_t i = 0; i < (len + 7) / 8; ++i) Put8(out, static_cast<uint8_t>(v >> (24 - 8 * i)));
  return {};
}

struct ComponentWriter {
  std::string& out;

  util::Status operator()(const FlowSpecPrefixRule& r) {
    if (r.type != 1 && r.type != 2) {
      return util::Error{fmt::format("flowspec prefix component of type {}", r.type)};
    }
    if (r.offset != 0) return util::Error{"flowspec IPv4 prefix with an offset"};
    Put8(out, static_cast<uint8_t>(r.type));
    return PutPrefix(out, r.address, r.prefix_len);
  }

  util::Status operator()(const FlowSpecNumericRule& r) {
    if (r.type < 3 || r.type > 12) {
      return util::Error{fmt::format("flowspec numeric component of type {}", r.type)};
    }
    if (r.items.empty()) return util::Error{"flowspec component without items"};
    Put8(out, static_cast<uint8_t>(r.type));
    for (const FlowSpecNumericItem& it : r.items) {
      uint8_t code = it.value <= 0xFF ? 0 : it.value <= 0xFFFF ? 1 : it.value <= 0xFFFFFFFF ? 2 : 3;
      uint8_t op = static_cast<uint8_t>((it.op & ~kFlowSpecLengthBits) | (code << 4));
      Put8(out, op);
      for (int i = (1 << code) - 1; i >= 0; --i)
        Put8(out, static_cast<uint8_t>(it.value >> (8 * i)));
    }
    return {};
  }
};

util::Result<std::string> FlowSpecNlri(const FlowSpecNLRI& n) {
  std::string body;
  for (const FlowSpecRule& r : n.rules) {
    util::Status st = std::visit(ComponentWriter{body}, r);
    if (!st.ok()) return st.error();
  }
  if (body.size() > kFlowSpecMaxLength) return util::Error{"flowspec NLRI too long"};
  std::string out;
  if (body.size() < kFlowSpecShortLengthLimit) {
    Put8(out, static_cast<uint8_t>(body.size()));
  } else {
    Put16(out, static_cast<uint16_t>(0xF000 | body.size()));
  }
  out += body;
  return out;
}

void PutTrafficRate(std::string& out, const TrafficRateExtended& t) {
  Put8(out, 0x80);  // RFC 8955 7.3: transitive, traffic-rate
  Put8(out, 0x06);
  Put16(out, static_cast<uint16_t>(t.as));
  Put32(out, std::bit_cast<uint32_t>(t.rate));
}

struct AttrReader {
  RouteAttrs& attrs;
  bool& have_next_hop_record;

  util::Status operator()(const OriginAttr& o) {
    if (o.origin > 2) return util::Error{fmt::format("invalid origin: {}", o.origin)};
    attrs.origin = static_cast<uint8_t>(o.origin);
    return {};
  }
  util::Status operator()(const NextHopAttr& n) {
    auto a = netaddr::ParseAddr(n.next_hop);
    if (!a.ok() || !a->zone.empty()) {
      return util::Error{fmt::format("invalid nexthop address: {}", n.next_hop)};
    }
    have_next_hop_record = true;
    attrs.next_hop = *a;
    return {};
  }
  util::Status operator()(const CommunitiesAttr& c) {
    attrs.communities.insert(attrs.communities.end(), c.communities.begin(), c.communities.end());
    return {};
  }
  util::Status operator()(const ExtendedCommunitiesAttr& e) {
    for (const ExtendedCommunity& c : e.communities) {
      std::visit([&](const TrafficRateExtended& t) { PutTrafficRate(attrs.ext_communities, t); },
                 c);
    }
    return {};
  }
};

}  // namespace

util::Result<OwnNlri> NlriOf(const Path& p) {
  OwnNlri n;
  if (p.afi == kAfiIpv4 && p.safi == kSafiUnicast) {
    const auto* pfx = std::get_if<IPv4Prefix>(&p.nlri);
    if (!pfx) return util::Error{"IPv4 unicast path without an IPv4 prefix"};
    n.family = RouteFamily::kIPv4Unicast;
    util::Status st = PutPrefix(n.nlri, pfx->address, pfx->prefix_len);
    if (!st.ok()) return st.error();
    return n;
  }
  if (p.afi == kAfiIpv4 && p.safi == kSafiFlowSpec) {
    const auto* fs = std::get_if<FlowSpecNLRI>(&p.nlri);
    if (!fs) return util::Error{"IPv4 flowspec path without a flowspec NLRI"};
    n.family = RouteFamily::kIPv4FlowSpec;
    auto enc = FlowSpecNlri(*fs);
    if (!enc.ok()) return enc.error();
    n.nlri = std::move(enc).value();
    return n;
  }
  return util::Error{fmt::format("unsupported address family: afi {} safi {}", p.afi, p.safi)};
}

util::Status AttrsOf(const Path& p, RouteFamily family, RouteAttrs& attrs) {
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
  if (!have_next_hop) return util::Error{"IPv4 unicast path without NEXT_HOP"};
  attrs.has_next_hop = true;
  size_t max = MaxCommunities(attrs.next_hop.Is6());
  if (attrs.communities.size() > max) {
    return util::Error{fmt::format("too many communities: {} (at most {} fit one UPDATE)",
                                   attrs.communities.size(), max)};
  }
  return {};
}

size_t MaxCommunities(bool ipv6_next_hop) {
  // The largest UPDATE for one /32: eBGP over a 2-octet-AS session with an
  // own AS above 65535 (ORIGIN 4, AS_PATH 7, AS4_PATH 9 octets).
  size_t fixed = kUpdateOverhead + 4 + 7 + 9 + 5;
  fixed += ipv6_next_hop ? 3 + 5 + 16 : 7;  // MP_REACH_NLRI around the prefix, or NEXT_HOP
  size_t communities_header = 4;            // 256 octets and more take the 2-octet length
  return (kMaxUpdateLength - fixed - communities_header) / 4;
}

}  // namespace speaker
