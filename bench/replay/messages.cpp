/*
 * Encodes BGP messages as raw bytes, with no parser and no session state. StartMessage writes the
 * 19-byte header with a zero length and returns its offset. The body is then appended, and
 * FinishMessage patches the real length in, so each message is built in one growing buffer. The
 * OPEN, KEEPALIVE and NOTIFICATION encoders each return a fresh buffer. AppendUpdate and
 * AppendWithdraw append to a caller's buffer, so many UPDATEs can be packed back to back.
 */
#include "messages.hpp"

namespace replay {
namespace {

constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kUpdate = 2;
constexpr std::uint8_t kNotification = 3;
constexpr std::uint8_t kKeepalive = 4;
constexpr std::uint16_t kAsTrans = 23456;

// Network byte order, high octet first: 0x1234 becomes 0x12, 0x34.
void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

// Starts a message: marker, a length placeholder and the type. Returns the
// offset of the header so that FinishMessage can fill the length in.
std::size_t StartMessage(Bytes& out, std::uint8_t type) {
  std::size_t start = out.size();
  // Sixteen 0xff octets form the marker; the length field follows at offsets 16 and 17, and the
  // type at 18.
  out.insert(out.end(), 16, 0xff);
  Put16(out, 0);
  out.push_back(type);
  return start;
}

void FinishMessage(Bytes& out, std::size_t start) {
  // The length counts the header as well, measured from `start` so earlier messages in `out` do
  // not count: a KEEPALIVE gives 19. Only the low 16 bits are written.
  std::size_t len = out.size() - start;
  out[start + 16] = static_cast<std::uint8_t>(len >> 8);
  out[start + 17] = static_cast<std::uint8_t>(len);
}

void PutCapability(Bytes& out, std::uint8_t code, const Bytes& value) {
  out.push_back(code);
  // The length octet is the value's size cast to one byte.
  out.push_back(static_cast<std::uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// ORIGIN and an AS_PATH of one AS_SEQUENCE holding the local AS in four
// octets (the session negotiated 4-octet AS).
void PutOriginAndPath(Bytes& out, Origin origin, std::uint32_t local_as) {
  out.insert(out.end(), {0x40, 1, 1, static_cast<std::uint8_t>(origin)});
  out.insert(out.end(), {0x40, 2, 6, 2, 1});
  Put32(out, local_as);
}

// A flowspec NLRI of one component: destination prefix address/32.
void PutFlowspecNlri(Bytes& out, std::uint32_t address) {
  out.insert(out.end(), {6, 1, 32});
  Put32(out, address);
}

}  // namespace

Bytes EncodeOpen(const OpenParams& params) {
  // Capabilities are built first, because the optional-parameter lengths ahead of them must hold
  // their size.
  Bytes caps;
  if (params.daemon_capabilities) {
    PutCapability(caps, 2, {});  // Route Refresh
    Bytes fqdn;
    // The host name is cut to 64 bytes. The value is its length octet, the name, and a zero
    // domain-name length.
    const std::string host = params.host_name.substr(0, 64);
    fqdn.push_back(static_cast<std::uint8_t>(host.size()));
    fqdn.insert(fqdn.end(), host.begin(), host.end());
    fqdn.push_back(0);  // no domain name
    PutCapability(caps, 73, fqdn);
  }
  PutCapability(caps, 1, {0, 1, 0, 1});    // IPv4 unicast
  PutCapability(caps, 1, {0, 1, 0, 133});  // IPv4 flowspec
  Bytes as4;
  Put32(as4, params.local_as);
  PutCapability(caps, 65, as4);
  if (params.daemon_capabilities) {
    // Extended Next Hop: (1, 1, 2) and (1, 133, 2).
    PutCapability(caps, 5, {0, 1, 0, 1, 0, 2, 0, 1, 0, 133, 0, 2});
  }

  Bytes out;
  std::size_t start = StartMessage(out, kOpen);
  out.push_back(4);
  // An AS above 0xffff does not fit here, so AS_TRANS (23456) is sent instead. The full four-octet
  // AS travels in capability 65 above: 4200000000 gives 23456 here.
  Put16(out, params.local_as > 0xffff ? kAsTrans : static_cast<std::uint16_t>(params.local_as));
  Put16(out, params.hold_time);
  Put32(out, params.router_id);
  // This covers the parameter's own type and length octets as well as the capabilities.
  out.push_back(static_cast<std::uint8_t>(caps.size() + 2));
  out.push_back(2);  // optional parameter: capabilities
  out.push_back(static_cast<std::uint8_t>(caps.size()));
  out.insert(out.end(), caps.begin(), caps.end());
  FinishMessage(out, start);
  return out;
}

Bytes EncodeKeepalive() {
  Bytes out;
  FinishMessage(out, StartMessage(out, kKeepalive));
  return out;
}

Bytes EncodeCease() {
  Bytes out;
  std::size_t start = StartMessage(out, kNotification);
  // Code 6 with subcode 2, the Cease / Administrative Shutdown the header names; the message is 21
  // bytes.
  out.push_back(6);
  out.push_back(2);
  FinishMessage(out, start);
  return out;
}

Bytes EncodeNotification(std::uint8_t code, std::uint8_t subcode, std::uint16_t data) {
  Bytes out;
  std::size_t start = StartMessage(out, kNotification);
  out.push_back(code);
  out.push_back(subcode);
  Put16(out, data);
  FinishMessage(out, start);
  return out;
}

void AppendUpdate(const UpdateParams& params, std::uint32_t address, Bytes& out) {
  std::size_t start = StartMessage(out, kUpdate);
  Put16(out, 0);  // no withdrawn routes
  // The attribute length is not known yet: a zero placeholder is written and its offset kept for
  // the patch below.
  std::size_t attrs_len_at = out.size();
  Put16(out, 0);
  PutOriginAndPath(out, params.origin, params.local_as);
  if (params.kind == Kind::kRtbh) {
    out.insert(out.end(), {0x40, 3, 4});
    Put32(out, params.next_hop);
    if (params.community != 0) {
      out.insert(out.end(), {0xc0, 8, 4});
      Put32(out, params.community);
    }
  } else {
    // MP_REACH_NLRI: AFI 1, SAFI 133, no next hop, one NLRI of one
    // component: destination prefix (type 1) /32.
    out.insert(out.end(), {0x80, 14, 12, 0, 1, 133, 0, 0});
    PutFlowspecNlri(out, address);
    // EXTENDED_COMMUNITIES: traffic-rate 0 bytes/s, i.e. discard.
    out.insert(out.end(), {0xc0, 16, 8, 0x80, 0x06, 0, 0, 0, 0, 0, 0});
  }
  // The count starts after the two length octets. A flowspec UPDATE gives 13 (ORIGIN and AS_PATH)
  // + 15 (MP_REACH) + 11 (extended community) = 39.
  std::size_t attrs_len = out.size() - attrs_len_at - 2;
  out[attrs_len_at] = static_cast<std::uint8_t>(attrs_len >> 8);
  out[attrs_len_at + 1] = static_cast<std::uint8_t>(attrs_len);
  // An rtbh prefix goes in the trailing NLRI field, after the attributes and outside their length.
  // A flowspec rule is carried inside MP_REACH_NLRI.
  if (params.kind == Kind::kRtbh) {
    out.push_back(32);
    Put32(out, address);
  }
  FinishMessage(out, start);
}

void AppendWithdraw(const UpdateParams& params, std::uint32_t address, Bytes& out) {
  std::size_t start = StartMessage(out, kUpdate);
  if (params.kind == Kind::kRtbh) {
    // Withdrawn Routes holds 5 octets: the prefix length 32 and four address octets.
    Put16(out, 5);
    out.push_back(32);
    Put32(out, address);
    Put16(out, 0);  // no attributes
  } else {
    Put16(out, 0);
    // 13 = 3 octets of attribute header + 3 of AFI/SAFI + 7 of NLRI.
    Put16(out, 13);
    // MP_UNREACH_NLRI: AFI 1, SAFI 133, the rule.
    out.insert(out.end(), {0x80, 15, 10, 0, 1, 133});
    PutFlowspecNlri(out, address);
  }
  FinishMessage(out, start);
}

std::string MessageTypeName(std::uint8_t type) {
  switch (type) {
    case kOpen:
      return "OPEN";
    case kUpdate:
      return "UPDATE";
    case kNotification:
      return "NOTIFICATION";
    case kKeepalive:
      return "KEEPALIVE";
    default:
      // An unknown type is named by its number, e.g. "type 9".
      return "type " + std::to_string(type);
  }
}

}  // namespace replay
