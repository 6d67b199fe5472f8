// Attribute rewriting per kind of neighbour (RFC 4271 5.1, RFC 6793 4.2.2)
// and their encoding in ascending type code.
#include <algorithm>

#include "speaker/export_bytes.hpp"
#include "speaker/export_route.hpp"

namespace speaker {

namespace {

using namespace exportbytes;

// These are path attribute type codes. ItemsFor sorts on them, and Encode sends every code below
// kMpReach (14) to head and the rest to tail.
constexpr uint8_t kOrigin = 1;
constexpr uint8_t kAsPath = 2;
constexpr uint8_t kNextHop = 3;
constexpr uint8_t kMed = 4;
constexpr uint8_t kLocalPref = 5;
constexpr uint8_t kAggregator = 7;
constexpr uint8_t kCommunities = 8;
constexpr uint8_t kMpReach = 14;
constexpr uint8_t kExtCommunities = 16;
constexpr uint8_t kAs4Path = 17;
constexpr uint8_t kAs4Aggregator = 18;
// Sent in place of any AS above 0xFFFF on a 2-octet session (RFC 6793).
constexpr uint32_t kAsTrans = 23456;
constexpr uint32_t kDefaultLocalPref = 100;
// An AS_PATH segment's count is one octet, so PathFor and EncodePath keep at most 255 numbers per
// segment.
constexpr size_t kMaxSegmentAsns = 255;

struct Item {
  uint8_t flags;
  uint8_t type;
  std::string value;
  // Set only for the self next hop. Encode records where this value starts so that the session's
  // own address can be written there.
  bool local_address = false;  // the value is filled per session (next hop self)
};

// The path as this neighbour sees it: own AS prepended towards eBGP, where
// confederation segments do not belong (RFC 5065 5.3).
std::vector<AsSegment> PathFor(const RouteAttrs& a, ExportKind kind, uint32_t own_as) {
  if (kind.ibgp) return a.as_path;
  std::vector<AsSegment> out;
  out.reserve(a.as_path.size() + 1);
  for (const AsSegment& s : a.as_path) {
    // Only AS_SET and AS_SEQUENCE survive; confederation segments are dropped before the prepend.
    if (s.type == kAsSet || s.type == kAsSequence) out.push_back(s);
  }
  // Example: [SEQ 65001 65002] with own_as 64500 becomes [SEQ 64500 65001 65002]. An empty path, a
  // leading AS_SET or a full 255-number sequence instead gets a new one-number sequence in front.
  if (!out.empty() && out.front().type == kAsSequence &&
      out.front().asns.size() < kMaxSegmentAsns) {
    out.front().asns.insert(out.front().asns.begin(), own_as);
  } else {
    out.insert(out.begin(), AsSegment{kAsSequence, {own_as}});
  }
  return out;
}

std::string EncodePath(const std::vector<AsSegment>& path, bool four_octet, bool skip_confed) {
  std::string v;
  for (const AsSegment& s : path) {
    if (skip_confed && (s.type == kAsConfedSequence || s.type == kAsConfedSet)) continue;
    // A segment holds at most 255 numbers; longer ones continue in the next.
    for (size_t from = 0; from < s.asns.size(); from += kMaxSegmentAsns) {
      size_t n = std::min(kMaxSegmentAsns, s.asns.size() - from);
      Put8(v, s.type);
      Put8(v, static_cast<uint8_t>(n));
      for (size_t i = from; i < from + n; ++i) {
        uint32_t as = s.asns[i];
        if (four_octet) {
          Put32(v, as);
        } else {
          // A 2-octet session gets AS_TRANS for every number above 0xFFFF; the full numbers travel
          // in AS4_PATH.
          Put16(v, static_cast<uint16_t>(as > 0xFFFF ? kAsTrans : as));
        }
      }
    }
  }
  return v;
}

// True when any non-confederation AS exceeds 0xFFFF, that is, when the 2-octet AS_PATH cannot
// carry the real numbers.
bool NeedsAs4Path(const std::vector<AsSegment>& path) {
  for (const AsSegment& s : path) {
    if (s.type == kAsConfedSequence || s.type == kAsConfedSet) continue;
    for (uint32_t as : s.asns) {
      if (as > 0xFFFF) return true;
    }
  }
  return false;
}

std::string U32(uint32_t v) {
  std::string s;
  Put32(s, v);
  return s;
}

// NEXT_HOP or the MP_REACH_NLRI next hop (RFC 4271 5.1.3): eBGP gets the
// session's local address for learned routes; own routes keep a specified
// next hop towards everyone.
void AddNextHop(const RouteAttrs& a, ExportKind kind, std::vector<Item>& items, EncodedAttrs& out) {
  if (!a.has_next_hop) return;
  // The next hop is self when the stored one is unspecified, or, towards eBGP, for any route not
  // originated locally.
  bool self = a.next_hop.IsUnspecified() || (!kind.ibgp && a.source != RouteSource::kLocal);
  // An IPv6 local address does not fit NEXT_HOP. The unicast routes instead go in MP_REACH_NLRI
  // with a 16-octet zero next hop at offset 0, filled per session.
  if (self && kind.local_v6) {
    out.unicast_in_mp = true;
    out.mp_next_hop.assign(16, '\0');
    out.mp_next_hop_at = 0;
  } else if (self) {
    // Four zero octets marked local_address; Encode notes their offset so the session can
    // overwrite them.
    items.push_back({kFlagTransitive, kNextHop, std::string(4, '\0'), true});
  } else if (a.next_hop.Is4()) {
    items.push_back({kFlagTransitive, kNextHop,
                     std::string(reinterpret_cast<const char*>(a.next_hop.bytes.data()), 4)});
  } else {
    // A specified IPv6 next hop likewise moves the routes into MP_REACH_NLRI.
    out.unicast_in_mp = true;
    out.mp_next_hop.assign(reinterpret_cast<const char*>(a.next_hop.bytes.data()), 16);
  }
}

// AGGREGATOR is held with a 4-octet AS; a 2-octet session gets AS_TRANS and
// AS4_AGGREGATOR when the AS does not fit (RFC 6793 4.2.2).
void AddTwoOctetAggregator(const RawAttr& r, std::vector<Item>& items) {
  uint32_t as = 0;
  // Reads the 4-octet AS at the front of the 8-octet value; the caller has already checked the
  // size.
  for (int i = 0; i < 4; ++i) as = as << 8 | static_cast<uint8_t>(r.value[i]);
  std::string v;
  Put16(v, static_cast<uint16_t>(as > 0xFFFF ? kAsTrans : as));
  // The four octets after the AS are copied unchanged.
  v.append(r.value, 4, 4);
  items.push_back({r.flags, kAggregator, std::move(v), false});
  if (as > 0xFFFF)
    items.push_back({kFlagOptional | kFlagTransitive, kAs4Aggregator, r.value, false});
}

std::vector<Item> ItemsFor(const RouteAttrs& a, ExportKind kind, uint32_t own_as,
                           EncodedAttrs& out) {
  std::vector<Item> items;
  items.push_back({kFlagTransitive, kOrigin, std::string(1, static_cast<char>(a.origin))});
  std::vector<AsSegment> path = PathFor(a, kind, own_as);
  // The AS_PATH uses 2 or 4 octets per kind.four_octet_as. AS4_PATH below always uses 4 octets and
  // leaves out confederation segments.
  items.push_back({kFlagTransitive, kAsPath, EncodePath(path, kind.four_octet_as, false)});
  if (!kind.four_octet_as && NeedsAs4Path(path)) {
    items.push_back({kFlagOptional | kFlagTransitive, kAs4Path, EncodePath(path, true, true)});
  }
  AddNextHop(a, kind, items, out);
  // MED is not passed to other ASes (RFC 4271 5.1.4).
  if (kind.ibgp && a.med) items.push_back({kFlagOptional, kMed, U32(*a.med)});
  if (kind.ibgp) {
    // LOCAL_PREF is kept only from iBGP-learned routes that carry one; own and eBGP-learned routes
    // get 100.
    uint32_t lp =
        a.source == RouteSource::kIbgp && a.local_pref ? *a.local_pref : kDefaultLocalPref;
    items.push_back({kFlagTransitive, kLocalPref, U32(lp)});
  }
  if (!a.communities.empty()) {
    std::string v;
    v.reserve(a.communities.size() * 4);
    for (uint32_t c : a.communities) Put32(v, c);
    items.push_back({kFlagOptional | kFlagTransitive, kCommunities, std::move(v)});
  }
  if (!a.ext_communities.empty()) {
    items.push_back({kFlagOptional | kFlagTransitive, kExtCommunities, a.ext_communities});
  }
  // Other attributes pass through with their own flags, except an 8-octet AGGREGATOR going to a
  // 2-octet session.
  for (const RawAttr& r : a.others) {
    if (r.type == kAggregator && !kind.four_octet_as && r.value.size() == 8) {
      AddTwoOctetAggregator(r, items);
    } else {
      items.push_back({r.flags, r.type, r.value, false});
    }
  }
  // The sort is stable so that items of one type keep their order, while the wire order becomes
  // ascending type code.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& x, const Item& y) { return x.type < y.type; });
  return items;
}

std::unique_ptr<EncodedAttrs> Encode(const RouteAttrs& a, ExportKind kind, uint32_t own_as) {
  auto out = std::make_unique<EncodedAttrs>();
  for (const Item& it : ItemsFor(a, kind, own_as, *out)) {
    std::string& dst = it.type < kMpReach ? out->head : out->tail;
    // The +3 skips flags, type and the one-octet length of the 4-octet NEXT_HOP, so the offset
    // points at the address octets in head.
    if (it.local_address) out->head_next_hop_at = static_cast<int32_t>(dst.size() + 3);
    PutAttr(dst, it.flags, it.type, it.value);
  }
  return out;
}

}  // namespace

const EncodedAttrs& EncodedFor(AttrEntry& e, ExportKind kind, uint32_t own_as) {
  auto& slot = e.encoded[kind.Index()];
  // Each kind is encoded once, on first request, and then served from the entry's cache.
  if (!slot) slot = Encode(e.attrs, kind, own_as);
  return *slot;
}

}  // namespace speaker
