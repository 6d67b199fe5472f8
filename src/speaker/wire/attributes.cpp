// Path attributes: type codes, the flags this speaker sends, and encoding.
#include <algorithm>
#include <type_traits>

#include "speaker/wire/update.hpp"

namespace speaker::wire {
namespace {

// The send flags: well-known attributes carry only the transitive bit, optional ones the optional
// bit plus transitive where marked.
constexpr uint8_t kWellKnown = attr::kTransitive;                             // 0x40
constexpr uint8_t kOptionalNonTransitive = attr::kOptional;                   // 0x80
constexpr uint8_t kOptionalTransitive = attr::kOptional | attr::kTransitive;  // 0xC0

template <class>
constexpr bool kAlwaysFalse = false;

// Type code and send flags of each typed attribute, side by side.
template <class T>
constexpr std::pair<uint8_t, uint8_t> Descriptor() {
  // Any typed attribute left out of this chain fails to compile through the static_assert rather
  // than getting a default code.
  if constexpr (std::is_same_v<T, Origin>)
    return {attr::kOrigin, kWellKnown};
  else if constexpr (std::is_same_v<T, AsPath>)
    return {attr::kAsPath, kWellKnown};
  else if constexpr (std::is_same_v<T, NextHop>)
    return {attr::kNextHop, kWellKnown};
  else if constexpr (std::is_same_v<T, Med>)
    return {attr::kMed, kOptionalNonTransitive};
  else if constexpr (std::is_same_v<T, LocalPref>)
    return {attr::kLocalPref, kWellKnown};
  else if constexpr (std::is_same_v<T, AtomicAggregate>)
    return {attr::kAtomicAggregate, kWellKnown};
  else if constexpr (std::is_same_v<T, Aggregator>)
    return {attr::kAggregator, kOptionalTransitive};
  else if constexpr (std::is_same_v<T, Communities>)
    return {attr::kCommunities, kOptionalTransitive};
  else if constexpr (std::is_same_v<T, ExtendedCommunities>)
    return {attr::kExtendedCommunities, kOptionalTransitive};
  else if constexpr (std::is_same_v<T, As4Path>)
    return {attr::kAs4Path, kOptionalTransitive};
  else if constexpr (std::is_same_v<T, As4Aggregator>)
    return {attr::kAs4Aggregator, kOptionalTransitive};
  else if constexpr (std::is_same_v<T, MpReach>)
    return {attr::kMpReach, kOptionalNonTransitive};
  else if constexpr (std::is_same_v<T, MpUnreach>)
    return {attr::kMpUnreach, kOptionalNonTransitive};
  else
    static_assert(kAlwaysFalse<T>);
}

// Four-octet numbers that do not fit in two octets become AS_TRANS, so AS 70000 goes out as
// kAsTrans on a two-octet session while AS 65000 goes out unchanged.
uint32_t TwoOctetAs(uint32_t as) {
  return as > 0xFFFF ? kAsTrans : as;
}

void PutSegments(Writer& w, const std::vector<AsSegment>& segments, bool four_octet) {
  for (const auto& s : segments) {
    // A segment holds at most 255 numbers; longer runs become several segments.
    size_t at = 0;
    // Segments longer than 255 numbers are split, so 600 numbers become segments of 255, 255 and
    // 90 of the same type; the do-while still writes an empty segment as a type byte with count 0.
    do {
      size_t n = std::min<size_t>(255, s.asns.size() - at);
      w.put8(s.type);
      w.put8(static_cast<uint8_t>(n));
      for (size_t i = at; i < at + n; ++i) {
        if (four_octet) {
          w.put32(s.asns[i]);
        } else {
          w.put16(static_cast<uint16_t>(TwoOctetAs(s.asns[i])));
        }
      }
      at += n;
    } while (at < s.asns.size());
  }
}

// Writes only the value part; flags, type and length are added by AppendAttribute once the value's
// size is known.
void PutValue(Writer& w, const Attribute& a) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Origin>) {
          w.put8(v.value);
        } else if constexpr (std::is_same_v<T, AsPath>) {
          PutSegments(w, v.segments, v.four_octet);
        } else if constexpr (std::is_same_v<T, As4Path>) {
          PutSegments(w, v.segments, true);
        } else if constexpr (std::is_same_v<T, NextHop>) {
          w.put32(v.addr);
        } else if constexpr (std::is_same_v<T, Med> || std::is_same_v<T, LocalPref>) {
          w.put32(v.value);
        } else if constexpr (std::is_same_v<T, AtomicAggregate>) {
        } else if constexpr (std::is_same_v<T, Aggregator>) {
          if (v.four_octet) {
            w.put32(v.as);
          } else {
            w.put16(static_cast<uint16_t>(TwoOctetAs(v.as)));
          }
          w.put32(v.addr);
        } else if constexpr (std::is_same_v<T, As4Aggregator>) {
          w.put32(v.as);
          w.put32(v.addr);
        } else if constexpr (std::is_same_v<T, Communities>) {
          for (uint32_t c : v.values) w.put32(c);
        } else if constexpr (std::is_same_v<T, ExtendedCommunities>) {
          for (const auto& c : v.values) w.bytes(Bytes(c));
        } else if constexpr (std::is_same_v<T, MpReach>) {
          w.put16(v.afi);
          w.put8(v.safi);
          // The next-hop length field is one octet and is written from the byte count of next_hop.
          w.put8(static_cast<uint8_t>(v.next_hop.size()));
          w.bytes(v.next_hop);
          w.put8(0);  // reserved
          w.bytes(v.nlri);
        } else if constexpr (std::is_same_v<T, MpUnreach>) {
          w.put16(v.afi);
          w.put8(v.safi);
          w.bytes(v.nlri);
        } else if constexpr (std::is_same_v<T, UnknownAttr>) {
          w.bytes(v.value);
        }
      },
      a);
}

}  // namespace

uint8_t TypeCode(const Attribute& a) {
  return std::visit(
      [](const auto& v) -> uint8_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownAttr>) {
          return v.type;
        } else {
          return Descriptor<T>().first;
        }
      },
      a);
}

uint8_t SendFlags(const Attribute& a) {
  return std::visit(
      [](const auto& v) -> uint8_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownAttr>) {
          // The extended-length bit is cleared because AppendAttribute sets it again from the size
          // of the encoded value.
          return v.flags & ~attr::kExtendedLength;
        } else {
          return Descriptor<T>().second;
        }
      },
      a);
}

std::optional<UnknownAttr> ForReadvertisement(const UnknownAttr& a) {
  // Only optional transitive attributes may be passed on; any other unrecognised attribute yields
  // nothing.
  if (!(a.flags & attr::kOptional) || !(a.flags & attr::kTransitive)) return std::nullopt;
  UnknownAttr out = a;
  // The Partial bit is set on the copy to show that a speaker along the path did not recognise the
  // attribute.
  out.flags |= attr::kPartial;
  return out;
}

void AppendAttribute(std::string& out, const Attribute& a) {
  std::string value;
  Writer vw(value);
  PutValue(vw, a);
  Writer w(out);
  uint8_t flags = SendFlags(a);
  // Values of 256 bytes or more take the extended-length flag and a two-octet length, so a
  // 300-byte value gets a 4-byte header while a 40-byte value gets a 3-byte one.
  if (value.size() >= 256) {
    w.put8(flags | attr::kExtendedLength);
    w.put8(TypeCode(a));
    w.put16(static_cast<uint16_t>(value.size()));
  } else {
    w.put8(flags);
    w.put8(TypeCode(a));
    w.put8(static_cast<uint8_t>(value.size()));
  }
  w.bytes(value);
}

void AppendAttributes(std::string& out, std::span<const Attribute> attrs) {
  for (const auto& a : attrs) AppendAttribute(out, a);
}

std::string EncodeAttributes(std::span<const Attribute> attrs) {
  std::string out;
  AppendAttributes(out, attrs);
  return out;
}

size_t AttributeSize(const Attribute& a) {
  std::string out;
  // The size is found by encoding the attribute in full, header included.
  AppendAttribute(out, a);
  return out.size();
}

bool AsPathContains(const std::vector<AsSegment>& segments, uint32_t as) {
  // Every segment type is searched, AS_SETs and confederation segments included.
  for (const auto& s : segments)
    for (uint32_t x : s.asns)
      if (x == as) return true;
  return false;
}

namespace {

// RFC 6793 4.2.3 counts an AS_SET as one AS and confederation segments as none.
size_t PathLength(const std::vector<AsSegment>& segments) {
  // Confederation segment types add nothing, and any other type adds nothing too.
  size_t n = 0;
  for (const auto& s : segments) {
    if (s.type == kAsSequence) n += s.asns.size();
    if (s.type == kAsSet) n += 1;
  }
  return n;
}

}  // namespace

std::vector<AsSegment> MergeAs4Path(const std::vector<AsSegment>& as_path,
                                    const std::vector<AsSegment>& as4_path) {
  // Example: an AS_PATH sequence 1 2 23456 23456 gives n2 = 4; an AS4_PATH sequence 100000 200000
  // gives n4 = 2, so keep = 2 and the result is the segments [1 2] and [100000 200000].
  size_t n2 = PathLength(as_path), n4 = PathLength(as4_path);
  // An AS4_PATH longer than the AS_PATH is ignored.
  if (n4 > n2) return as_path;
  // Keep the leading (n2 - n4) ASes of AS_PATH, then append AS4_PATH.
  std::vector<AsSegment> out;
  size_t keep = n2 - n4;
  for (const auto& s : as_path) {
    // Segments after the kept prefix are dropped, confederation segments included; before it,
    // confederation segments are copied without using up `keep`.
    if (keep == 0) break;
    if (s.type == kAsSequence) {
      size_t take = std::min(keep, s.asns.size());
      out.push_back({s.type, {s.asns.begin(), s.asns.begin() + static_cast<long>(take)}});
      keep -= take;
    } else if (s.type == kAsSet) {
      // An AS_SET is kept whole and counts as a single AS, matching PathLength.
      out.push_back(s);
      keep -= 1;
    } else {
      out.push_back(s);
    }
  }
  for (const auto& s : as4_path) out.push_back(s);
  return out;
}

}  // namespace speaker::wire
