#pragma once
// UPDATE message (RFC 4271 4.3) with a typed path-attribute model, MP_REACH /
// MP_UNREACH (RFC 4760), 4-octet AS (RFC 6793), and decoding with the revised
// error handling of RFC 7606: every fault gets a verdict, and only faults that
// leave the message unparseable reset the session.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speaker/wire/flowspec.hpp"
#include "speaker/wire/message.hpp"

namespace speaker::wire {

namespace attr {
constexpr uint8_t kOrigin = 1;
constexpr uint8_t kAsPath = 2;
constexpr uint8_t kNextHop = 3;
constexpr uint8_t kMed = 4;
constexpr uint8_t kLocalPref = 5;
constexpr uint8_t kAtomicAggregate = 6;
constexpr uint8_t kAggregator = 7;
constexpr uint8_t kCommunities = 8;
constexpr uint8_t kMpReach = 14;
constexpr uint8_t kMpUnreach = 15;
constexpr uint8_t kExtendedCommunities = 16;
constexpr uint8_t kAs4Path = 17;
constexpr uint8_t kAs4Aggregator = 18;

// Flag bits.
constexpr uint8_t kOptional = 0x80;
constexpr uint8_t kTransitive = 0x40;
constexpr uint8_t kPartial = 0x20;
constexpr uint8_t kExtendedLength = 0x10;
}  // namespace attr

constexpr uint8_t kOriginIgp = 0;
constexpr uint8_t kOriginEgp = 1;
constexpr uint8_t kOriginIncomplete = 2;
constexpr uint8_t kAsSet = 1;
constexpr uint8_t kAsSequence = 2;
constexpr uint8_t kAsConfedSequence = 3;
constexpr uint8_t kAsConfedSet = 4;

struct Ipv4Prefix {
  uint32_t addr = 0;  // host order; bits beyond len are cleared on encoding
  uint8_t len = 0;
  friend bool operator==(const Ipv4Prefix&, const Ipv4Prefix&) = default;
  friend auto operator<=>(const Ipv4Prefix&, const Ipv4Prefix&) = default;
};

// Prefix NLRI: a length octet and ceil(len/8) address octets (RFC 4271 4.3).
void AppendPrefix(std::string& out, Ipv4Prefix p);
constexpr size_t PrefixSize(uint8_t len) {
  return 1 + (len + 7u) / 8u;
}
// Decodes a whole field of prefixes; nullopt when a length is above 32 or a
// prefix runs past the end.
std::optional<std::vector<Ipv4Prefix>> DecodePrefixes(Bytes field);

// --- attributes ---
struct AsSegment {
  uint8_t type = kAsSequence;
  std::vector<uint32_t> asns;
  friend bool operator==(const AsSegment&, const AsSegment&) = default;
};

struct Origin {
  uint8_t value = kOriginIncomplete;
  friend bool operator==(const Origin&, const Origin&) = default;
};
// `four_octet` selects the wire form: 4-octet numbers, or 2-octet numbers
// with AS_TRANS for every AS above 65535 (the caller adds AS4_PATH).
struct AsPath {
  std::vector<AsSegment> segments;
  bool four_octet = true;
  friend bool operator==(const AsPath&, const AsPath&) = default;
};
struct NextHop {
  uint32_t addr = 0;  // host order
  friend bool operator==(const NextHop&, const NextHop&) = default;
};
struct Med {
  uint32_t value = 0;
  friend bool operator==(const Med&, const Med&) = default;
};
struct LocalPref {
  uint32_t value = 0;
  friend bool operator==(const LocalPref&, const LocalPref&) = default;
};
struct AtomicAggregate {
  friend bool operator==(const AtomicAggregate&, const AtomicAggregate&) = default;
};
struct Aggregator {
  uint32_t as = 0;
  uint32_t addr = 0;  // host order
  bool four_octet = true;
  friend bool operator==(const Aggregator&, const Aggregator&) = default;
};
struct Communities {
  std::vector<uint32_t> values;  // ASN * 65536 + VALUE, in order, duplicates kept
  friend bool operator==(const Communities&, const Communities&) = default;
};
struct ExtendedCommunities {
  std::vector<std::array<uint8_t, 8>> values;
  friend bool operator==(const ExtendedCommunities&, const ExtendedCommunities&) = default;
};
struct As4Path {
  std::vector<AsSegment> segments;
  friend bool operator==(const As4Path&, const As4Path&) = default;
};
struct As4Aggregator {
  uint32_t as = 0;
  uint32_t addr = 0;
  friend bool operator==(const As4Aggregator&, const As4Aggregator&) = default;
};
// next_hop and nlri are raw octets (nlri in the family's NLRI encoding).
struct MpReach {
  uint16_t afi = 0;
  uint8_t safi = 0;
  std::string next_hop;
  std::string nlri;
  friend bool operator==(const MpReach&, const MpReach&) = default;
};
struct MpUnreach {
  uint16_t afi = 0;
  uint8_t safi = 0;
  std::string nlri;
  friend bool operator==(const MpUnreach&, const MpUnreach&) = default;
};
// An attribute this speaker does not interpret, kept with its flags (the
// extended-length bit is recomputed on encoding).
struct UnknownAttr {
  uint8_t flags = 0;
  uint8_t type = 0;
  std::string value;
  friend bool operator==(const UnknownAttr&, const UnknownAttr&) = default;
};

using Attribute =
    std::variant<Origin, AsPath, NextHop, Med, LocalPref, AtomicAggregate, Aggregator, Communities,
                 ExtendedCommunities, As4Path, As4Aggregator, MpReach, MpUnreach, UnknownAttr>;

uint8_t TypeCode(const Attribute& a);
// The flags this speaker sends (without the extended-length bit): ORIGIN,
// AS_PATH, NEXT_HOP, LOCAL_PREF, ATOMIC_AGGREGATE 0x40; MED, MP_REACH,
// MP_UNREACH 0x80; AGGREGATOR, COMMUNITIES, EXTENDED_COMMUNITIES, AS4_PATH,
// AS4_AGGREGATOR 0xC0; an unknown attribute its own flags.
uint8_t SendFlags(const Attribute& a);

// An unknown attribute learned from a neighbour, prepared for passing on
// (RFC 4271 5): optional transitive ones get the Partial bit; nullopt for
// optional non-transitive ones, which are not passed on.
std::optional<UnknownAttr> ForReadvertisement(const UnknownAttr& a);

// Appends one attribute: flags (0x10 added exactly when the value is 256
// octets or longer), type, 1- or 2-octet length, value.
void AppendAttribute(std::string& out, const Attribute& a);
// Appends the attributes in the order given (callers sort by type code).
void AppendAttributes(std::string& out, std::span<const Attribute> attrs);
std::string EncodeAttributes(std::span<const Attribute> attrs);
size_t AttributeSize(const Attribute& a);

// RFC 6793 4.2.3: the AS path to use when a 2-octet AS_PATH comes with an
// AS4_PATH (AS_TRANS placeholders replaced by the AS4_PATH's numbers).
std::vector<AsSegment> MergeAs4Path(const std::vector<AsSegment>& as_path,
                                    const std::vector<AsSegment>& as4_path);
// Whether any segment holds `as`.
bool AsPathContains(const std::vector<AsSegment>& segments, uint32_t as);

// --- whole UPDATE messages ---
// Fixed octets of an UPDATE besides its fields: header 19, withdrawn routes
// length 2, total path attribute length 2.
constexpr size_t kUpdateOverhead = kHeaderLength + 4;

struct Update {
  std::vector<Ipv4Prefix> withdrawn;
  std::vector<Attribute> attributes;
  std::vector<Ipv4Prefix> nlri;
};

// Octets of the whole message, header included.
size_t EncodedUpdateSize(const Update& u);
size_t EncodedUpdateSize(std::span<const Ipv4Prefix> withdrawn, size_t attribute_octets,
                         std::span<const Ipv4Prefix> nlri);
// Appends the whole message; the caller keeps it within kMaxMessageLength
// (EncodedUpdateSize tells beforehand).
void AppendUpdate(std::string& out, const Update& u);
std::string EncodeUpdate(const Update& u);
// The same with attributes already encoded (shared by many prefixes).
void AppendUpdate(std::string& out, std::span<const Ipv4Prefix> withdrawn,
                  std::string_view encoded_attributes, std::span<const Ipv4Prefix> nlri);

// --- decoding with RFC 7606 verdicts ---
enum class Verdict {
  kOk,
  kAttributeDiscard,  // the attribute is dropped, the rest is used
  kTreatAsWithdraw,   // every route of the UPDATE is withdrawn
  kSessionReset,      // send the NOTIFICATION and drop the session
};
const char* VerdictName(Verdict v);

struct AttributeFault {
  uint8_t type = 0;
  Verdict verdict = Verdict::kOk;
  std::string reason;  // for logs, e.g. "ORIGIN: bad value 3"
};

struct DecodeOptions {
  bool four_octet_as = true;  // both sides announced 4-octet AS support
  bool ibgp = false;          // LOCAL_PREF from eBGP neighbours is discarded
};

struct DecodedUpdate {
  // The strongest verdict found; kAttributeDiscard only when nothing worse.
  Verdict verdict = Verdict::kOk;
  Notification notification;  // kSessionReset only
  std::vector<AttributeFault> faults;

  std::vector<Ipv4Prefix> withdrawn;
  // Kept attributes in received order; duplicates and discarded attributes
  // are left out; MP_REACH/MP_UNREACH are in the fields below instead.
  std::vector<Attribute> attributes;
  std::vector<Ipv4Prefix> nlri;
  std::optional<MpReach> mp_reach;
  std::optional<MpUnreach> mp_unreach;
  // The NLRI of MP_REACH / MP_UNREACH, decoded for AFI 1 SAFI 1 and SAFI 133
  // (flowspec rules as their canonical encoding, see flowspec.hpp).
  std::vector<Ipv4Prefix> mp_reach_unicast;
  std::vector<Ipv4Prefix> mp_unreach_unicast;
  std::vector<std::string> mp_reach_flows;
  std::vector<std::string> mp_unreach_flows;

  // The typed attribute of type T, if kept.
  template <class T>
  const T* Find() const {
    for (const auto& a : attributes)
      if (auto p = std::get_if<T>(&a)) return p;
    return nullptr;
  }
};

// Decodes an UPDATE body (after the 19-octet header). MP_REACH/MP_UNREACH of
// AFI 1 SAFI 1 and SAFI 133 have their NLRI checked as well. Faults:
//   withdrawn / total attribute length beyond the message        reset 3/1
//   MP_REACH or MP_UNREACH twice                                  reset 3/1
//   MP_REACH / MP_UNREACH malformed (lengths, next-hop length)    reset 3/9
//   NLRI field or IPv4 unicast NLRI in MP_* unparseable           reset 3/10
//   flowspec NLRI whose length fields do not delimit it           reset 3/10
//   unrecognized well-known attribute                             reset 3/2
//   attribute overruns the attribute field                        treat-as-withdraw
//   ORIGIN/AS_PATH/NEXT_HOP/MED/LOCAL_PREF/COMMUNITIES/
//   EXTENDED_COMMUNITIES malformed (length, flags, value)         treat-as-withdraw
//   ORIGIN or AS_PATH missing with reachable routes, NEXT_HOP
//   missing with NLRI-field routes                                treat-as-withdraw
//   a flowspec rule with bad contents (order, operators)          treat-as-withdraw
//   ATOMIC_AGGREGATE/AGGREGATOR/AS4_PATH/AS4_AGGREGATOR malformed,
//   LOCAL_PREF from eBGP, later copies of an attribute            attribute discard
DecodedUpdate DecodeUpdate(Bytes body, const DecodeOptions& opts);

}  // namespace speaker::wire
