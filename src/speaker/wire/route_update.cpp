/*
 * Builds UPDATE messages from attributes already encoded for one kind of neighbour and from
 * encoded NLRI, and appends each message to a caller's buffer. The Fits and Room helpers use the
 * same length arithmetic as the writers, so any batch they accept is written within 4,096 octets.
 * While the attributes are copied, next-hop placeholders in them are overwritten with the
 * session's local address.
 */
#include "speaker/wire/route_update.hpp"

namespace speaker::wire {

namespace {

// A 1-octet length covers values up to 255 octets; longer values take the extended 2-octet form.
// PutAttrHeader makes the same choice, so the sizes computed here match the octets written.
size_t AttrHeaderLength(size_t value_len) {
  return value_len > 255 ? 4 : 3;
}

void PutAttrHeader(Writer& w, uint8_t flags, uint8_t type, size_t len) {
  if (len > 255) {
    w.put8(flags | attr::kExtendedLength);
    w.put8(type);
    w.put16(static_cast<uint16_t>(len));
  } else {
    w.put8(flags);
    w.put8(type);
    w.put8(static_cast<uint8_t>(len));
  }
}

// Copies the head with the session's local address where the next hop is ours.
void PutHead(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local) {
  // head_next_hop_at is relative to the head, which is why the start is saved. It points at the 4
  // NEXT_HOP value octets, and these are replaced only when the local address is IPv4.
  size_t at = out.size();
  out.append(enc.head);
  if (enc.head_next_hop_at >= 0 && local.Is4()) {
    out.replace(at + enc.head_next_hop_at, 4, reinterpret_cast<const char*>(local.bytes.data()), 4);
  }
}

void PutMpNextHop(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local) {
  size_t at = out.size();
  out.append(enc.mp_next_hop);
  if (enc.mp_next_hop_at >= 0 && local.Is6()) {
    out.replace(at + enc.mp_next_hop_at, 16, reinterpret_cast<const char*>(local.bytes.data()), 16);
  }
}

// The fixed part is AFI 2, SAFI 1, next-hop length 1 and reserved 1 octets. With a 16-octet next
// hop and one /24 (4 octets) the value is 25.
size_t MpReachValueLength(const EncodedAttrs& enc, size_t nlri_octets) {
  return 5 + enc.mp_next_hop.size() + nlri_octets;
}

// Inside MP_REACH_NLRI the prefixes also cost an attribute header, which becomes 4 octets once the
// value passes 255.
size_t UnicastMessageLength(const EncodedAttrs& enc, size_t nlri_octets) {
  size_t n = kUpdateOverhead + enc.AttrOctets();
  if (!enc.unicast_in_mp) return n + nlri_octets;
  size_t v = MpReachValueLength(enc, nlri_octets);
  return n + AttrHeaderLength(v) + v;
}

void PutUnicastMessage(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local,
                       std::span<const std::string_view> prefixes, size_t nlri_octets) {
  size_t start = BeginMessage(out, MessageType::kUpdate);
  Writer w(out);
  w.put16(0);
  size_t attr_len_at = out.size();
  w.put16(0);
  PutHead(out, enc, local);
  // Placing MP_REACH_NLRI (14) between the head (below 14) and the tail (above 15) keeps the
  // attributes in ascending type order.
  if (enc.unicast_in_mp) {
    PutAttrHeader(w, attr::kOptional, attr::kMpReach, MpReachValueLength(enc, nlri_octets));
    w.put16(kAfiIpv4);
    w.put8(kSafiUnicast);
    w.put8(static_cast<uint8_t>(enc.mp_next_hop.size()));
    PutMpNextHop(out, enc, local);
    w.put8(0);
    for (std::string_view p : prefixes) w.bytes(p);
  }
  out.append(enc.tail);
  // The length is patched before the plain NLRI field is appended, because the total path
  // attribute length must not count those prefixes.
  w.patch16(attr_len_at, static_cast<uint16_t>(out.size() - attr_len_at - 2));
  if (!enc.unicast_in_mp) {
    for (std::string_view p : prefixes) w.bytes(p);
  }
  FinishMessage(out, start);
}

}  // namespace

size_t UnicastNlriRoom(const EncodedAttrs& enc) {
  if (UnicastMessageLength(enc, 0) > kMaxMessageLength) return 0;
  // Subtraction alone can overshoot by one. With the NLRI in MP_REACH_NLRI, a value above 255
  // octets widens its header by an octet, so room is stepped down until the message fits.
  size_t room = kMaxMessageLength - UnicastMessageLength(enc, 0);
  while (room > 0 && UnicastMessageLength(enc, room) > kMaxMessageLength) --room;
  return room;
}

size_t UnicastAdvertisementFits(const EncodedAttrs& enc,
                                std::span<const std::string_view> prefixes) {
  // Counting stops at the first prefix that overflows, even if a later, shorter one would fit, so
  // prefixes keep their order across messages.
  size_t n = 0, octets = 0;
  while (n < prefixes.size() &&
         UnicastMessageLength(enc, octets + prefixes[n].size()) <= kMaxMessageLength) {
    octets += prefixes[n++].size();
  }
  return n;
}

bool AppendUnicastAdvertisements(std::string& out, const EncodedAttrs& enc,
                                 const netaddr::Addr& local,
                                 std::span<const std::string_view> prefixes) {
  bool all = true;
  while (!prefixes.empty()) {
    size_t n = UnicastAdvertisementFits(enc, prefixes);
    if (n == 0) {  // this prefix cannot fit even alone
      all = false;
      prefixes = prefixes.subspan(1);
      continue;
    }
    size_t octets = 0;
    for (size_t i = 0; i < n; ++i) octets += prefixes[i].size();
    PutUnicastMessage(out, enc, local, prefixes.first(n), octets);
    prefixes = prefixes.subspan(n);
  }
  return all;
}

// Only the 23 fixed octets count besides the prefixes. 4,096 minus 23 leaves 4,073, which is room
// for 814 five-octet /32 prefixes.
size_t UnicastWithdrawalFits(std::span<const std::string_view> prefixes) {
  size_t n = 0, octets = 0;
  while (n < prefixes.size() &&
         kUpdateOverhead + octets + prefixes[n].size() <= kMaxMessageLength) {
    octets += prefixes[n++].size();
  }
  return n;
}

void AppendUnicastWithdrawals(std::string& out, std::span<const std::string_view> prefixes) {
  while (!prefixes.empty()) {
    size_t n = UnicastWithdrawalFits(prefixes);
    size_t octets = 0;
    for (size_t i = 0; i < n; ++i) octets += prefixes[i].size();
    size_t start = BeginMessage(out, MessageType::kUpdate);
    Writer w(out);
    w.put16(static_cast<uint16_t>(octets));
    for (size_t i = 0; i < n; ++i) w.bytes(prefixes[i]);
    w.put16(0);
    FinishMessage(out, start);
    prefixes = prefixes.subspan(n);
  }
}

bool FlowSpecAdvertisementFits(const EncodedAttrs& enc, std::string_view nlri) {
  size_t v = 5 + nlri.size();
  return kUpdateOverhead + enc.AttrOctets() + AttrHeaderLength(v) + v <= kMaxMessageLength;
}

bool AppendFlowSpecAdvertisement(std::string& out, const EncodedAttrs& enc, std::string_view nlri) {
  if (!FlowSpecAdvertisementFits(enc, nlri)) return false;
  size_t v = 5 + nlri.size();
  size_t start = BeginMessage(out, MessageType::kUpdate);
  Writer w(out);
  w.put16(0);
  size_t attr_len_at = out.size();
  w.put16(0);
  out.append(enc.head);
  PutAttrHeader(w, attr::kOptional, attr::kMpReach, v);
  w.put16(kAfiIpv4);
  w.put8(kSafiFlowSpec);
  w.put8(0);  // no next hop (RFC 8955 6)
  w.put8(0);  // reserved
  w.bytes(nlri);
  out.append(enc.tail);
  w.patch16(attr_len_at, static_cast<uint16_t>(out.size() - attr_len_at - 2));
  FinishMessage(out, start);
  return true;
}

namespace {

// One UPDATE whose only attribute is MP_UNREACH_NLRI of the family.
void AppendMpUnreach(std::string& out, uint16_t afi, uint8_t safi, std::string_view nlri) {
  size_t start = BeginMessage(out, MessageType::kUpdate);
  Writer w(out);
  w.put16(0);
  // The value is AFI and SAFI, then the NLRI. As the only attribute, its header plus value is the
  // whole attribute field, so the length is known before writing: 6 octets for an empty
  // End-of-RIB.
  size_t v = 3 + nlri.size();
  w.put16(static_cast<uint16_t>(AttrHeaderLength(v) + v));
  PutAttrHeader(w, attr::kOptional, attr::kMpUnreach, v);
  w.put16(afi);
  w.put8(safi);
  w.bytes(nlri);
  FinishMessage(out, start);
}

}  // namespace

void AppendFlowSpecWithdrawal(std::string& out, std::string_view nlri) {
  AppendMpUnreach(out, kAfiIpv4, kSafiFlowSpec, nlri);
}

void AppendEndOfRib(std::string& out, uint16_t afi, uint8_t safi) {
  if (afi == kAfiIpv4 && safi == kSafiUnicast) {
    size_t start = BeginMessage(out, MessageType::kUpdate);
    Writer w(out);
    w.put16(0);
    w.put16(0);
    FinishMessage(out, start);
    return;
  }
  AppendMpUnreach(out, afi, safi, {});
}

size_t MaxCommunities(bool ipv6_next_hop) {
  // The largest UPDATE for one /32: eBGP over a 2-octet-AS session with an
  // own AS above 65535 (ORIGIN 4, AS_PATH 7, AS4_PATH 9 octets).
  size_t fixed = kUpdateOverhead + 4 + 7 + 9 + 5;
  fixed += ipv6_next_hop ? 3 + 5 + 16 : 7;  // MP_REACH_NLRI around the prefix, or NEXT_HOP
  size_t communities_header = 4;            // 256 octets and more take the 2-octet length
  // fixed is 48, plus 7 for NEXT_HOP, or plus 24 for the MP_REACH_NLRI header, its fixed value
  // octets and next hop. (4,096 − 55 − 4) / 4 rounds down to 1,009, and the IPv6 case gives 1,005.
  return (kMaxMessageLength - fixed - communities_header) / 4;
}

}  // namespace speaker::wire
