/*
 * Builds and reads BGP OPEN messages and their capabilities. Each capability is held as a code
 * plus its raw value octets. The builder functions encode a value through a Writer, and the
 * accessors find the first capability with a given code and parse its value, returning nothing
 * when it is missing or malformed. BuildOwnOpen puts together this speaker's OPEN. EncodeOpen
 * writes every capability into one optional parameter, and DecodeOpen turns the received
 * parameters back into the capability list.
 */
#include "speaker/wire/open.hpp"

#include <algorithm>

namespace speaker::wire {
namespace {

constexpr uint8_t kParamCapabilities = 2;  // RFC 5492
constexpr size_t kMaxCapabilityText = 64;

std::string Encoded(auto&& fill) {
  std::string s;
  Writer w(s);
  fill(w);
  return s;
}

// Only the first capability with the code counts; later duplicates are never seen by the accessors
// that use this.
const Capability* FindCapability(const Open& o, uint8_t code) {
  for (const auto& c : o.capabilities)
    if (c.code == code) return &c;
  return nullptr;
}

// A text with a one-octet length in front, cut to 64 octets.
void PutShortText(Writer& w, std::string_view text) {
  // Cutting the text to 64 keeps its length within the one length octet: a 70-octet host name is
  // sent as its first 64 octets.
  text = text.substr(0, kMaxCapabilityText);
  w.put8(static_cast<uint8_t>(text.size()));
  w.bytes(text);
}

std::optional<std::string> GetShortText(Reader& r) {
  uint8_t n = 0;
  Bytes b;
  // Returns nullopt when the length octet is missing or fewer octets follow than it states; octets
  // after the text are ignored.
  if (!r.get8(n) || !r.bytes(n, b)) return std::nullopt;
  return std::string(AsText(b));
}

Notification OpenError(uint8_t subcode) {
  return {err::kOpen, subcode, {}};
}

}  // namespace

Capability MultiprotocolCapability(Family f) {
  // The value is AFI (2 octets), a zero reserved octet, then SAFI, which is 4 octets in all.
  return {cap::kMultiprotocol, Encoded([&](Writer& w) {
            w.put16(f.afi);
            w.put8(0);
            w.put8(f.safi);
          })};
}

Capability RouteRefreshCapability() {
  return {cap::kRouteRefresh, {}};
}

Capability FourOctetAsCapability(uint32_t as) {
  return {cap::kFourOctetAs, Encoded([&](Writer& w) { w.put32(as); })};
}

Capability FqdnCapability(std::string_view host, std::string_view domain) {
  return {cap::kFqdn, Encoded([&](Writer& w) {
            PutShortText(w, host);
            PutShortText(w, domain);
          })};
}

Capability SoftwareVersionCapability(std::string_view text) {
  return {cap::kSoftwareVersion, Encoded([&](Writer& w) { PutShortText(w, text); })};
}

Capability ExtendedNextHopCapability(const std::vector<ExtendedNextHopTuple>& tuples) {
  // Each tuple takes 6 octets and its SAFI is written in 2 octets, which is the layout
  // ExtendedNextHops reads back.
  return {cap::kExtendedNextHop, Encoded([&](Writer& w) {
            for (const auto& t : tuples) {
              w.put16(t.nlri_afi);
              w.put16(t.nlri_safi);
              w.put16(t.next_hop_afi);
            }
          })};
}

Capability GracefulRestartCapability(const GracefulRestart& gr) {
  return {cap::kGracefulRestart, Encoded([&](Writer& w) {
            // The top bit holds the restart state and only the low 12 bits of restart_time are
            // kept.
            w.put16(static_cast<uint16_t>((gr.restart_state ? 0x8000 : 0) |
                                          (gr.restart_time & 0x0FFF)));
            for (const Family& f : gr.families) {
              w.put16(f.afi);
              w.put8(f.safi);
              // The same forwarding flag is written for every family.
              w.put8(gr.forwarding_state ? 0x80 : 0);
            }
          })};
}

std::vector<Family> MultiprotocolFamilies(const Open& o) {
  std::vector<Family> out;
  for (const auto& c : o.capabilities) {
    // Values that are not exactly 4 octets are skipped, and a family seen before is added only
    // once, in the order of first appearance.
    if (c.code != cap::kMultiprotocol || c.value.size() != 4) continue;
    Reader r(AsBytes(c.value));
    Family f;
    uint8_t reserved = 0;
    (void)r.get16(f.afi);
    (void)r.get8(reserved);
    (void)r.get8(f.safi);
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

bool HasMultiprotocol(const Open& o) {
  // Only the presence of the code is checked, whatever its value length.
  return FindCapability(o, cap::kMultiprotocol) != nullptr;
}

std::optional<uint32_t> FourOctetAs(const Open& o) {
  const Capability* c = FindCapability(o, cap::kFourOctetAs);
  if (!c || c->value.size() != 4) return std::nullopt;
  uint32_t as = 0;
  Reader r(AsBytes(c->value));
  (void)r.get32(as);
  return as;
}

bool HasRouteRefresh(const Open& o) {
  // Either of the two route-refresh codes is enough.
  return FindCapability(o, cap::kRouteRefresh) || FindCapability(o, cap::kRouteRefreshOld);
}

std::optional<std::string> FqdnHostName(const Open& o) {
  const Capability* c = FindCapability(o, cap::kFqdn);
  if (!c) return std::nullopt;
  Reader r(AsBytes(c->value));
  // Only the first text, the host name, is read.
  return GetShortText(r);
}

std::optional<std::string> SoftwareVersion(const Open& o) {
  const Capability* c = FindCapability(o, cap::kSoftwareVersion);
  if (!c) return std::nullopt;
  Reader r(AsBytes(c->value));
  return GetShortText(r);
}

std::vector<ExtendedNextHopTuple> ExtendedNextHops(const Open& o) {
  std::vector<ExtendedNextHopTuple> out;
  const Capability* c = FindCapability(o, cap::kExtendedNextHop);
  // If the value is not a whole number of 6-octet tuples, the result is empty.
  if (!c || c->value.size() % 6 != 0) return out;
  Reader r(AsBytes(c->value));
  ExtendedNextHopTuple t;
  while (r.get16(t.nlri_afi) && r.get16(t.nlri_safi) && r.get16(t.next_hop_afi)) out.push_back(t);
  return out;
}

uint32_t PeerAs(const Open& o) {
  // Without a valid four-octet AS capability, the two-octet My AS field is used.
  return FourOctetAs(o).value_or(o.my_as);
}

Open BuildOwnOpen(const OwnOpenParams& p) {
  Open o;
  o.version = 4;
  // An AS above 65535 does not fit the two-octet field, so AS_TRANS goes there and the real value
  // travels in the four-octet AS capability: 65550 is sent as 23456.
  o.my_as = p.local_as > 0xFFFF ? kAsTrans : static_cast<uint16_t>(p.local_as);
  o.hold_time = p.hold_time;
  o.bgp_id = p.router_id;
  o.capabilities.push_back(RouteRefreshCapability());
  o.capabilities.push_back(FqdnCapability(p.host_name));
  if (p.ibgp) o.capabilities.push_back(SoftwareVersionCapability(p.software_version));
  o.capabilities.push_back(MultiprotocolCapability({kAfiIpv4, kSafiUnicast}));
  o.capabilities.push_back(MultiprotocolCapability({kAfiIpv4, kSafiFlowSpec}));
  o.capabilities.push_back(FourOctetAsCapability(p.local_as));
  o.capabilities.push_back(ExtendedNextHopCapability(
      {{kAfiIpv4, kSafiUnicast, kAfiIpv6}, {kAfiIpv4, kSafiFlowSpec, kAfiIpv6}}));
  if (p.graceful_restart) {
    o.capabilities.push_back(GracefulRestartCapability(*p.graceful_restart));
  }
  return o;
}

namespace {

void PutOpenBody(Writer& w, const Open& o) {
  w.put8(o.version);
  w.put16(o.my_as);
  w.put16(o.hold_time);
  w.put32(o.bgp_id);
  // Both length octets start as zero and are patched once what follows them is written; `- 1`
  // leaves out the length octet itself.
  size_t opt_len_at = w.size();
  w.put8(0);
  if (!o.capabilities.empty()) {
    // All capabilities go into a single parameter of type 2.
    w.put8(kParamCapabilities);
    size_t param_len_at = w.size();
    w.put8(0);
    for (const auto& c : o.capabilities) {
      w.put8(c.code);
      w.put8(static_cast<uint8_t>(c.value.size()));
      w.bytes(c.value);
    }
    w.patch8(param_len_at, static_cast<uint8_t>(w.size() - param_len_at - 1));
  }
  w.patch8(opt_len_at, static_cast<uint8_t>(w.size() - opt_len_at - 1));
}

}  // namespace

std::string EncodeOpen(const Open& o) {
  return EncodeMessage(MessageType::kOpen, [&](Writer& w) { PutOpenBody(w, o); });
}

Parsed<Open> DecodeOpen(Bytes body) {
  Reader r(body);
  Open o;
  uint8_t opt_len = 0;
  // The fixed part is 10 octets: version, AS, hold time, identifier and the parameter length.
  if (!r.get8(o.version) || !r.get16(o.my_as) || !r.get16(o.hold_time) || !r.get32(o.bgp_id) ||
      !r.get8(opt_len)) {
    return OpenError(err::kOpenUnspecific);
  }
  // The optional parameters must fill the rest of the message exactly.
  if (opt_len != r.remaining()) return OpenError(err::kOpenUnspecific);
  while (!r.empty()) {
    uint8_t type = 0, len = 0;
    Bytes value;
    if (!r.get8(type) || !r.get8(len) || !r.bytes(len, value)) {
      return OpenError(err::kOpenUnspecific);
    }
    // Any parameter type other than capabilities is refused with subcode 4, even when it is well
    // formed.
    if (type != kParamCapabilities) return OpenError(err::kOpenUnsupportedOptParam);
    Reader caps(value);
    while (!caps.empty()) {
      Capability c;
      uint8_t clen = 0;
      Bytes cval;
      if (!caps.get8(c.code) || !caps.get8(clen) || !caps.bytes(clen, cval)) {
        return OpenError(err::kOpenUnspecific);
      }
      c.value = std::string(AsText(cval));
      // Capabilities are kept in their received order, duplicates included.
      o.capabilities.push_back(std::move(c));
    }
  }
  return o;
}

}  // namespace speaker::wire
