/*
 * Builds BGP UPDATE messages by appending them to a caller's string, with many messages possibly
 * after existing content. BeginUpdate writes the header with a zero length, the body is appended,
 * and FinishUpdate patches the real length in. Path attributes come pre-encoded in EncodedAttrs as
 * a head and a tail. A unicast MP_REACH_NLRI or a flowspec one is placed between them, and the
 * session's local address is patched into any next hop slot left open. Unicast prefixes are packed
 * greedily into as few messages as fit kMaxUpdateLength, while each flowspec rule gets a message
 * of its own.
 */
#include "speaker/export_update.hpp"

#include "speaker/export_bytes.hpp"

namespace speaker {

namespace {

using namespace exportbytes;

constexpr uint8_t kMpReach = 14;
constexpr uint8_t kMpUnreach = 15;
constexpr uint8_t kUpdateType = 2;
constexpr uint16_t kAfiIpv4 = 1;
constexpr uint8_t kSafiUnicast = 1;
constexpr uint8_t kSafiFlowSpec = 133;

// Returns 3 octets (flags, type, one length octet) for values up to 255 octets, else 4 for a
// two-octet length; for example, a 300-octet value needs 4.
size_t AttrHeaderLength(size_t value_len) {
  return value_len > 255 ? 4 : 3;
}

// Returns the offset where this message starts, so FinishUpdate can patch the length of this
// message alone when others precede it.
size_t BeginUpdate(std::string& out) {
  size_t start = out.size();
  out.append(16, '\xFF');
  Put16(out, 0);
  Put8(out, kUpdateType);
  return start;
}

void FinishUpdate(std::string& out, size_t start) {
  // The length covers the whole message from marker to end and sits right after the 16-octet
  // marker.
  Patch16(out, start + 16, static_cast<uint16_t>(out.size() - start));
}

// Copies the head with the session's local address where the next hop is ours.
void PutHead(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local) {
  size_t at = out.size();
  out.append(enc.head);
  // A negative offset means the encoded next hop is fixed; only an IPv4 local address fills the
  // 4-octet slot.
  if (enc.head_next_hop_at >= 0 && local.Is4()) {
    out.replace(at + enc.head_next_hop_at, 4, reinterpret_cast<const char*>(local.bytes.data()), 4);
  }
}

void PutMpNextHop(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local) {
  size_t at = out.size();
  out.append(enc.mp_next_hop);
  // Same as PutHead for the MP next hop: the 16-octet slot is filled only from an IPv6 local
  // address.
  if (enc.mp_next_hop_at >= 0 && local.Is6()) {
    out.replace(at + enc.mp_next_hop_at, 16, reinterpret_cast<const char*>(local.bytes.data()), 16);
  }
}

size_t MpReachValueLength(const EncodedAttrs& enc, size_t nlri_octets) {
  // 5 = AFI (2) + SAFI (1) + next hop length (1) + reserved (1); a 16-octet next hop with 10 NLRI
  // octets gives 31.
  return 5 + enc.mp_next_hop.size() + nlri_octets;
}

size_t UnicastMessageLength(const EncodedAttrs& enc, size_t nlri_octets) {
  size_t n = kUpdateOverhead + enc.AttrOctets();
  // Outside MP_REACH the prefixes form the trailing NLRI field; inside, they add the attribute's
  // value and 3- or 4-octet header.
  if (!enc.unicast_in_mp) return n + nlri_octets;
  size_t v = MpReachValueLength(enc, nlri_octets);
  return n + AttrHeaderLength(v) + v;
}

void PutUnicastMessage(std::string& out, const EncodedAttrs& enc, const netaddr::Addr& local,
                       std::span<const std::string_view> prefixes, size_t from, size_t to,
                       size_t nlri_octets) {
  size_t start = BeginUpdate(out);
  // Withdrawn Routes Length is zero; the next field is patched once the attributes are written.
  Put16(out, 0);
  size_t attr_len_at = out.size();
  Put16(out, 0);
  PutHead(out, enc, local);
  if (enc.unicast_in_mp) {
    PutAttrHeader(out, kFlagOptional, kMpReach, MpReachValueLength(enc, nlri_octets));
    Put16(out, kAfiIpv4);
    Put8(out, kSafiUnicast);
    Put8(out, static_cast<uint8_t>(enc.mp_next_hop.size()));
    PutMpNextHop(out, enc, local);
    Put8(out, 0);
    for (size_t i = from; i < to; ++i) out.append(prefixes[i]);
  }
  out.append(enc.tail);
  // Total Path Attribute Length counts from just after its own two octets through the tail.
  Patch16(out, attr_len_at, static_cast<uint16_t>(out.size() - attr_len_at - 2));
  if (!enc.unicast_in_mp) {
    for (size_t i = from; i < to; ++i) out.append(prefixes[i]);
  }
  FinishUpdate(out, start);
}

}  // namespace

bool AppendUnicastAdvertisements(std::string& out, const EncodedAttrs& enc,
                                 const netaddr::Addr& local,
                                 std::span<const std::string_view> prefixes) {
  bool all = true;
  size_t from = 0;
  while (from < prefixes.size()) {
    size_t to = from;
    size_t octets = 0;
    // Extends the batch while the whole message, including the next prefix, stays within
    // kMaxUpdateLength, so each message holds as many prefixes as fit.
    while (to < prefixes.size() &&
           UnicastMessageLength(enc, octets + prefixes[to].size()) <= kMaxUpdateLength) {
      octets += prefixes[to++].size();
    }
    // Only this prefix is dropped and reported through the result; the prefixes after it are still
    // sent.
    if (to == from) {  // this prefix cannot fit even alone
      all = false;
      ++from;
      continue;
    }
    PutUnicastMessage(out, enc, local, prefixes, from, to, octets);
    from = to;
  }
  return all;
}

void AppendUnicastWithdrawals(std::string& out, std::span<const std::string_view> prefixes) {
  size_t from = 0;
  while (from < prefixes.size()) {
    size_t to = from;
    size_t octets = 0;
    while (to < prefixes.size() &&
           kUpdateOverhead + octets + prefixes[to].size() <= kMaxUpdateLength) {
      octets += prefixes[to++].size();
    }
    size_t start = BeginUpdate(out);
    Put16(out, static_cast<uint16_t>(octets));
    for (size_t i = from; i < to; ++i) out.append(prefixes[i]);
    // Total Path Attribute Length zero, and no NLRI follows.
    Put16(out, 0);
    FinishUpdate(out, start);
    from = to;
  }
}

bool AppendFlowSpecAdvertisement(std::string& out, const EncodedAttrs& enc, std::string_view nlri) {
  // AFI, SAFI, next hop length and reserved octet (5) plus the rule; the whole message is checked
  // before anything is appended.
  size_t v = 5 + nlri.size();
  if (kUpdateOverhead + enc.AttrOctets() + AttrHeaderLength(v) + v > kMaxUpdateLength) {
    return false;
  }
  size_t start = BeginUpdate(out);
  Put16(out, 0);
  size_t attr_len_at = out.size();
  Put16(out, 0);
  // The head is copied unpatched, because a flowspec route carries no next hop to fill.
  out.append(enc.head);
  PutAttrHeader(out, kFlagOptional, kMpReach, v);
  Put16(out, kAfiIpv4);
  Put8(out, kSafiFlowSpec);
  Put8(out, 0);  // no next hop (RFC 8955 6)
  Put8(out, 0);  // reserved
  out.append(nlri);
  out.append(enc.tail);
  Patch16(out, attr_len_at, static_cast<uint16_t>(out.size() - attr_len_at - 2));
  FinishUpdate(out, start);
  return true;
}

void AppendFlowSpecWithdrawal(std::string& out, std::string_view nlri) {
  size_t start = BeginUpdate(out);
  Put16(out, 0);
  // 3 = AFI (2) + SAFI (1); MP_UNREACH_NLRI has no next hop or reserved octet.
  size_t v = 3 + nlri.size();
  // MP_UNREACH_NLRI is the only attribute, so the total attribute length is its header plus value.
  Put16(out, static_cast<uint16_t>(AttrHeaderLength(v) + v));
  PutAttrHeader(out, kFlagOptional, kMpUnreach, v);
  Put16(out, kAfiIpv4);
  Put8(out, kSafiFlowSpec);
  out.append(nlri);
  FinishUpdate(out, start);
}

}  // namespace speaker
