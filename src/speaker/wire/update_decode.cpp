// UPDATE decoding with the revised error handling of RFC 7606: each fault
// gets the weakest verdict the RFC allows, and the message keeps being parsed
// so that treat-as-withdraw can find every route it covers.
#include <bitset>

#include <fmt/format.h>

#include "speaker/wire/update.hpp"

namespace speaker::wire {
namespace {

// Only the Optional and Transitive bits are compared against the expected pattern, so any other
// flag bit, such as Extended Length, never makes an attribute fail FlagsOk.
constexpr uint8_t kFlagBits = attr::kOptional | attr::kTransitive;

// One attribute split out of the attributes field; whole is a subspan of that field running from
// the flags byte to the end of the value, so a NOTIFICATION can quote the attribute exactly as it
// arrived.
struct RawAttribute {
  uint8_t flags = 0;
  uint8_t type = 0;
  Bytes value;
  Bytes whole;  // flags, type, length and value: the data of 3/2 and 3/9
};

// Single-use parser over one UPDATE body: it writes every result and fault straight into the
// DecodedUpdate it was given, and seen_ records which attribute types have appeared so far during
// that one Run.
class UpdateDecoder {
 public:
  UpdateDecoder(const DecodeOptions& opts, DecodedUpdate& d) : opts_(opts), d_(d) {}

  void Run(Bytes body);

 private:
  // Raises the message's verdict only when v is stronger, relying on Verdict's order, so the
  // overall verdict is the worst fault found; every fault is still recorded, including weaker ones
  // found after a reset.
  void Fault(uint8_t type, Verdict v, std::string reason) {
    if (v > d_.verdict) d_.verdict = v;
    d_.faults.push_back({type, v, std::move(reason)});
  }
  // Only the first fatal fault fills the notification, so the NOTIFICATION describes the earliest
  // reason; later resets are only added to the fault list.
  void Reset(uint8_t type, uint8_t subcode, std::string reason, Bytes data = {}) {
    if (d_.verdict != Verdict::kSessionReset) {
      d_.notification = {err::kUpdate, subcode, std::string(AsText(data))};
    }
    Fault(type, Verdict::kSessionReset, std::move(reason));
  }
  // Once this is true, ParseAttributes stops at the next attribute and Run skips CheckMandatory.
  bool resetting() const { return d_.verdict == Verdict::kSessionReset; }

  void ParseAttributes(Bytes field);
  void ParseOne(const RawAttribute& a);
  // Flags other than the expected Optional/Transitive bits make the attribute
  // malformed (RFC 7606 3 (c)); the caller then applies its verdict.
  bool FlagsOk(const RawAttribute& a, uint8_t expected) const {
    return (a.flags & kFlagBits) == expected;
  }
  void ParseAsPath(const RawAttribute& a, bool four_octet, bool is_as4);
  void ParseMpReach(const RawAttribute& a);
  void ParseMpUnreach(const RawAttribute& a);
  // NLRI of a known family inside MP_REACH/MP_UNREACH.
  void ParseMpNlri(const RawAttribute& a, uint16_t afi, uint8_t safi, Bytes nlri,
                   std::vector<Ipv4Prefix>& unicast, std::vector<std::string>& flows);
  void CheckMandatory();

  const DecodeOptions& opts_;
  DecodedUpdate& d_;
  std::bitset<256> seen_;
};

// The withdrawn routes and the NLRI are decoded before the attributes, so even when an attribute
// later earns treat-as-withdraw the caller already knows every route the message covers.
void UpdateDecoder::Run(Bytes body) {
  Reader r(body);
  uint16_t wlen = 0, alen = 0;
  Bytes withdrawn, attrs;
  // RFC 4271 6.3: lengths that do not fit the message leave nothing to parse.
  if (!r.get16(wlen) || !r.bytes(wlen, withdrawn)) {
    return Reset(0, err::kUpdateMalformedAttrList, "withdrawn routes length beyond the message");
  }
  if (!r.get16(alen) || !r.bytes(alen, attrs)) {
    return Reset(0, err::kUpdateMalformedAttrList, "path attribute length beyond the message");
  }
  auto w = DecodePrefixes(withdrawn);
  if (!w) return Reset(0, err::kUpdateInvalidNetwork, "withdrawn routes do not parse");
  d_.withdrawn = std::move(*w);
  // The NLRI is whatever follows the attributes field: a body 00 00 00 05 plus five attribute
  // bytes plus seven more bytes gives an empty withdrawn field and seven NLRI bytes.
  auto n = DecodePrefixes(r.rest());
  if (!n) return Reset(0, err::kUpdateInvalidNetwork, "NLRI does not parse");
  d_.nlri = std::move(*n);
  ParseAttributes(attrs);
  // A reset ends the session anyway, so missing attributes are only checked when no reset is
  // pending.
  if (!resetting()) CheckMandatory();
}

void UpdateDecoder::ParseAttributes(Bytes field) {
  Reader r(field);
  // Faults weaker than a reset leave the loop running so later attributes, and the MP attributes
  // above all, are still parsed.
  while (!r.empty() && !resetting()) {
    RawAttribute a;
    size_t start = r.offset();
    uint8_t len8 = 0;
    uint16_t len16 = 0;
    // The Extended Length flag picks a two-byte length instead of a one-byte one; if the type byte
    // itself is missing, a.type stays 0 in the fault below.
    bool header = r.get8(a.flags) && r.get8(a.type) &&
                  ((a.flags & attr::kExtendedLength) ? r.get16(len16) : r.get8(len8));
    // With Extended Length set, length bytes 01 2C give 300; without it a single byte 2C gives 44.
    size_t len = (a.flags & attr::kExtendedLength) ? len16 : len8;
    if (!header || !r.bytes(len, a.value)) {
      // RFC 7606 4: the attribute field ends inside an attribute. The routes
      // can still be found unless the cut attribute is the one carrying them.
      if (header && (a.type == attr::kMpReach || a.type == attr::kMpUnreach)) {
        return Reset(a.type, err::kUpdateOptionalAttr, "MP attribute runs past the attributes");
      }
      // The rest of the field cannot be split into attributes any more, so parsing ends here with
      // treat-as-withdraw.
      return Fault(a.type, Verdict::kTreatAsWithdraw, "attribute runs past the attributes");
    }
    a.whole = field.subspan(start, r.offset() - start);
    // The 256-bit set covers every possible type byte; for a repeated attribute only the first
    // copy is used and later ones are skipped.
    if (seen_[a.type]) {
      // RFC 7606 3 (g).
      if (a.type == attr::kMpReach || a.type == attr::kMpUnreach) {
        return Reset(a.type, err::kUpdateMalformedAttrList,
                     fmt::format("attribute {} more than once", a.type));
      }
      Fault(a.type, Verdict::kAttributeDiscard, fmt::format("attribute {} repeated", a.type));
      continue;
    }
    // Marked before ParseOne, so a malformed first copy still makes later copies count as repeats
    // and still counts as present in CheckMandatory.
    seen_[a.type] = true;
    ParseOne(a);
  }
}

void UpdateDecoder::ParseOne(const RawAttribute& a) {
  // Expected flag patterns: a well-known attribute has only the Transitive bit of the pair set,
  // and MED is optional and non-transitive.
  constexpr uint8_t kWellKnown = attr::kTransitive;
  constexpr uint8_t kOptTrans = attr::kOptional | attr::kTransitive;
  constexpr uint8_t kOptNonTrans = attr::kOptional;
  const auto taw = Verdict::kTreatAsWithdraw;
  const auto discard = Verdict::kAttributeDiscard;
  Reader r(a.value);
  const size_t len = a.value.size();
  switch (a.type) {
    case attr::kOrigin: {  // RFC 7606 7.1
      uint8_t v = 0;
      // The length is checked before reading, so the reads below cannot fail and their results are
      // ignored.
      if (!FlagsOk(a, kWellKnown) || len != 1) return Fault(a.type, taw, "ORIGIN: malformed");
      (void)r.get8(v);
      if (v > kOriginIncomplete) return Fault(a.type, taw, fmt::format("ORIGIN: bad value {}", v));
      d_.attributes.push_back(Origin{v});
      return;
    }
    case attr::kAsPath:  // RFC 7606 7.2
      if (!FlagsOk(a, kWellKnown)) return Fault(a.type, taw, "AS_PATH: bad flags");
      return ParseAsPath(a, opts_.four_octet_as, false);
    case attr::kNextHop: {  // RFC 7606 7.3, RFC 4271 6.3
      uint32_t nh = 0;
      if (!FlagsOk(a, kWellKnown) || len != 4) return Fault(a.type, taw, "NEXT_HOP: malformed");
      (void)r.get32(nh);
      uint8_t first = static_cast<uint8_t>(nh >> 24);
      if (nh == 0 || first == 127 || first >= 224) {
        return Fault(a.type, taw, "NEXT_HOP: not a unicast address");
      }
      d_.attributes.push_back(NextHop{nh});
      return;
    }
    case attr::kMed:          // RFC 7606 7.4
    case attr::kLocalPref: {  // RFC 7606 7.5
      bool med = a.type == attr::kMed;
      uint32_t v = 0;
      // This test comes before the flag and length checks, so a LOCAL_PREF from an external
      // neighbour is discarded even when it is malformed.
      if (!med && !opts_.ibgp)
        return Fault(a.type, discard, "LOCAL_PREF from an external neighbour");
      if (!FlagsOk(a, med ? kOptNonTrans : kWellKnown) || len != 4) {
        return Fault(a.type, taw, med ? "MULTI_EXIT_DISC: malformed" : "LOCAL_PREF: malformed");
      }
      (void)r.get32(v);
      if (med) {
        d_.attributes.push_back(Med{v});
      } else {
        d_.attributes.push_back(LocalPref{v});
      }
      return;
    }
    case attr::kAtomicAggregate:  // RFC 7606 7.6
      if (!FlagsOk(a, kWellKnown) || len != 0) {
        return Fault(a.type, discard, "ATOMIC_AGGREGATE: malformed");
      }
      d_.attributes.push_back(AtomicAggregate{});
      return;
    case attr::kAggregator: {  // RFC 7606 7.7
      Aggregator g;
      g.four_octet = opts_.four_octet_as;
      // The AS number takes two or four bytes depending on the session's AS width, followed by a
      // four-byte address, so the value is 6 or 8 bytes long.
      if (!FlagsOk(a, kOptTrans) || len != (g.four_octet ? 8u : 6u)) {
        return Fault(a.type, discard, "AGGREGATOR: malformed");
      }
      uint64_t as = 0;
      (void)r.getN(g.four_octet ? 4 : 2, as);
      (void)r.get32(g.addr);
      // getN read at most four bytes here, so the narrowing keeps the whole AS number.
      g.as = static_cast<uint32_t>(as);
      d_.attributes.push_back(g);
      return;
    }
    case attr::kCommunities: {  // RFC 7606 7.8
      // A 12-byte value gives three communities; 10 bytes, or an empty value, is
      // treat-as-withdraw, and because the length is a multiple of four the read loop ends exactly
      // at the end.
      if (!FlagsOk(a, kOptTrans) || len == 0 || len % 4 != 0) {
        return Fault(a.type, taw, "COMMUNITIES: malformed");
      }
      Communities c;
      uint32_t v = 0;
      while (r.get32(v)) c.values.push_back(v);
      d_.attributes.push_back(std::move(c));
      return;
    }
    case attr::kExtendedCommunities: {  // RFC 7606 7.14
      // Each extended community is eight bytes, so a 16-byte value gives two entries and a 12-byte
      // one is treat-as-withdraw.
      if (!FlagsOk(a, kOptTrans) || len == 0 || len % 8 != 0) {
        return Fault(a.type, taw, "EXTENDED_COMMUNITIES: malformed");
      }
      ExtendedCommunities c;
      Bytes b;
      while (r.bytes(8, b)) {
        std::array<uint8_t, 8> v;
        std::copy(b.begin(), b.end(), v.begin());
        c.values.push_back(v);
      }
      d_.attributes.push_back(std::move(c));
      return;
    }
    case attr::kAs4Path:                // RFC 6793 6: malformed means discard
      // Between four-octet speakers the attribute is skipped silently: no fault is recorded and
      // nothing is stored, though seen_ already counts it.
      if (opts_.four_octet_as) return;  // 4.1: not used between NEW speakers
      if (!FlagsOk(a, kOptTrans)) return Fault(a.type, discard, "AS4_PATH: bad flags");
      return ParseAsPath(a, true, true);
    case attr::kAs4Aggregator: {
      if (opts_.four_octet_as) return;
      if (!FlagsOk(a, kOptTrans) || len != 8) {
        return Fault(a.type, discard, "AS4_AGGREGATOR: malformed");
      }
      As4Aggregator g;
      (void)r.get32(g.as);
      (void)r.get32(g.addr);
      d_.attributes.push_back(g);
      return;
    }
    case attr::kMpReach:
      return ParseMpReach(a);
    case attr::kMpUnreach:
      return ParseMpUnreach(a);
    default:
      // RFC 4271 6.3: an unrecognized well-known attribute.
      if (!(a.flags & attr::kOptional)) {
        return Reset(a.type, err::kUpdateUnrecognizedWellKnown,
                     fmt::format("unrecognized well-known attribute {}", a.type), a.whole);
      }
      d_.attributes.push_back(UnknownAttr{a.flags, a.type, std::string(AsText(a.value))});
      return;
  }
}

void UpdateDecoder::ParseAsPath(const RawAttribute& a, bool four_octet, bool is_as4) {
  // RFC 7606 7.2: an unknown segment type, a zero segment length or a segment
  // that overruns the attribute make the path malformed.
  Reader r(a.value);
  std::vector<AsSegment> segments;
  const char* name = is_as4 ? "AS4_PATH" : "AS_PATH";
  // A bad AS4_PATH only loses the attribute, while a bad AS_PATH withdraws the routes; either way
  // nothing is stored when any segment fails.
  Verdict v = is_as4 ? Verdict::kAttributeDiscard : Verdict::kTreatAsWithdraw;
  // An empty value is accepted as a path with no segments.
  while (!r.empty()) {
    AsSegment s;
    uint8_t count = 0;
    if (!r.get8(s.type) || !r.get8(count))
      return Fault(a.type, v, fmt::format("{}: cut short", name));
    // The segment type must lie in the range kAsSet to kAsConfedSet and hold at least one AS.
    if (s.type < kAsSet || s.type > kAsConfedSet || count == 0) {
      return Fault(a.type, v, fmt::format("{}: bad segment", name));
    }
    for (uint8_t i = 0; i < count; ++i) {
      uint64_t as = 0;
      // Each AS takes two or four bytes, so a segment of count 3 with four-octet ASNs needs 12
      // bytes after its two-byte header.
      if (!r.getN(four_octet ? 4 : 2, as)) {
        return Fault(a.type, v, fmt::format("{}: segment overruns", name));
      }
      s.asns.push_back(static_cast<uint32_t>(as));
    }
    segments.push_back(std::move(s));
  }
  if (is_as4) {
    d_.attributes.push_back(As4Path{std::move(segments)});
  } else {
    // The AS width is stored with the path so later users know how its numbers were read.
    d_.attributes.push_back(AsPath{std::move(segments), four_octet});
  }
}

void UpdateDecoder::ParseMpReach(const RawAttribute& a) {
  // RFC 7606 7.11: when the next hop cannot be trusted, neither can the
  // position of the NLRI, so only a session reset is safe.
  Reader r(a.value);
  MpReach m;
  uint8_t nh_len = 0, reserved = 0;
  Bytes nh;
  // MP_REACH_NLRI must be optional and non-transitive; the byte after the next hop is read only to
  // step past it and its value is not checked.
  if (!FlagsOk(a, attr::kOptional) || !r.get16(m.afi) || !r.get8(m.safi) || !r.get8(nh_len) ||
      !r.bytes(nh_len, nh) || !r.get8(reserved)) {
    return Reset(a.type, err::kUpdateOptionalAttr, "MP_REACH_NLRI: malformed", a.whole);
  }
  // Only IPv4 unicast and IPv4 flow specification have their next hop length checked and their
  // NLRI decoded; other families are stored only as raw text.
  bool known_family = m.afi == kAfiIpv4 && (m.safi == kSafiUnicast || m.safi == kSafiFlowSpec);
  // Next hops of 4, 16 or 32 bytes are accepted for both known families; a zero-length next hop is
  // accepted only for flow specification.
  bool nh_ok =
      nh_len == 4 || nh_len == 16 || nh_len == 32 || (m.safi == kSafiFlowSpec && nh_len == 0);
  if (known_family && !nh_ok) {
    return Reset(a.type, err::kUpdateOptionalAttr, "MP_REACH_NLRI: bad next hop length", a.whole);
  }
  m.next_hop = std::string(AsText(nh));
  Bytes nlri = r.rest();
  m.nlri = std::string(AsText(nlri));
  ParseMpNlri(a, m.afi, m.safi, nlri, d_.mp_reach_unicast, d_.mp_reach_flows);
  // mp_reach is filled for every family, so CheckMandatory sees raw NLRI even for families that
  // are not decoded.
  d_.mp_reach = std::move(m);
}

void UpdateDecoder::ParseMpUnreach(const RawAttribute& a) {
  Reader r(a.value);
  MpUnreach m;
  // MP_UNREACH_NLRI has no next hop: after the family, the rest of the value is all withdrawn
  // NLRI.
  if (!FlagsOk(a, attr::kOptional) || !r.get16(m.afi) || !r.get8(m.safi)) {
    return Reset(a.type, err::kUpdateOptionalAttr, "MP_UNREACH_NLRI: malformed", a.whole);
  }
  Bytes nlri = r.rest();
  m.nlri = std::string(AsText(nlri));
  ParseMpNlri(a, m.afi, m.safi, nlri, d_.mp_unreach_unicast, d_.mp_unreach_flows);
  d_.mp_unreach = std::move(m);
}

void UpdateDecoder::ParseMpNlri(const RawAttribute& a, uint16_t afi, uint8_t safi, Bytes nlri,
                                std::vector<Ipv4Prefix>& unicast, std::vector<std::string>& flows) {
  // Families other than IPv4 are left only as the raw text already stored by the caller.
  if (afi != kAfiIpv4) return;
  if (safi == kSafiUnicast) {
    auto p = DecodePrefixes(nlri);
    if (!p) return Reset(a.type, err::kUpdateInvalidNetwork, "IPv4 NLRI does not parse");
    unicast = std::move(*p);
  } else if (safi == kSafiFlowSpec) {
    FlowSpecList list = DecodeFlowSpecNlris(nlri);
    // When the rule lengths cannot be followed, the routes' boundaries are unknown and only a
    // reset remains.
    if (!list.framing_ok)
      return Reset(a.type, err::kUpdateInvalidNetwork, list.status.error().message);
    // RFC 8955 4.2 / RFC 7606 5.4: a rule whose length is known but whose
    // contents are malformed is handled as treat-as-withdraw.
    if (!list.status) Fault(a.type, Verdict::kTreatAsWithdraw, list.status.error().message);
    // The parsed rule keys are stored even when the status above produced treat-as-withdraw.
    flows = std::move(list.keys);
  }
}

void UpdateDecoder::CheckMandatory() {
  // RFC 7606 3 (d): missing well-known mandatory attributes. NEXT_HOP is
  // needed only for routes in the NLRI field (RFC 4760 3).
  bool reach = !d_.nlri.empty() || (d_.mp_reach && !d_.mp_reach->nlri.empty());
  if (!reach) return;
  if (!seen_[attr::kOrigin]) Fault(attr::kOrigin, Verdict::kTreatAsWithdraw, "ORIGIN missing");
  if (!seen_[attr::kAsPath]) Fault(attr::kAsPath, Verdict::kTreatAsWithdraw, "AS_PATH missing");
  // Routes carried only in MP_REACH_NLRI take their next hop from that attribute, so NEXT_HOP is
  // required only when the NLRI field is not empty.
  if (!d_.nlri.empty() && !seen_[attr::kNextHop]) {
    Fault(attr::kNextHop, Verdict::kTreatAsWithdraw, "NEXT_HOP missing");
  }
}

}  // namespace

// Results, faults, the worst verdict and any NOTIFICATION are all carried in the returned value;
// the decoder itself does not outlive the call.
DecodedUpdate DecodeUpdate(Bytes body, const DecodeOptions& opts) {
  DecodedUpdate d;
  UpdateDecoder(opts, d).Run(body);
  return d;
}

}  // namespace speaker::wire
