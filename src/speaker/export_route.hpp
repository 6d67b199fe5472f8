#pragma once
// The RIB's model of a route's path attributes, independent of any one
// neighbour, and the pool that interns them: routes that share attributes
// share one AttrEntry, and each entry caches its encoding per kind of
// neighbour (ExportKind), so 100,000 routes with one attribute set cost one
// copy and one encoding per kind.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "netaddr/netaddr.hpp"

namespace speaker {

enum class RouteFamily : uint8_t { kIPv4Unicast = 0, kIPv4FlowSpec = 1 };
constexpr size_t kRouteFamilies = 2;

// Where a route came from; decides LOCAL_PREF, MED and split-horizon rules.
enum class RouteSource : uint8_t { kLocal, kIbgp, kEbgp };

// RFC 4271 4.3 segment types; RFC 5065 confederation segments.
constexpr uint8_t kAsSet = 1;
constexpr uint8_t kAsSequence = 2;
constexpr uint8_t kAsConfedSequence = 3;
constexpr uint8_t kAsConfedSet = 4;

struct AsSegment {
  uint8_t type = kAsSequence;
  std::vector<uint32_t> asns;
  friend bool operator==(const AsSegment&, const AsSegment&) = default;
};

// An attribute passed on as received (ATOMIC_AGGREGATE, AGGREGATOR, unknown
// optional transitive attributes). Flags hold the optional/transitive/partial
// bits only; the length form is chosen on output.
struct RawAttr {
  uint8_t flags = 0;
  uint8_t type = 0;
  std::string value;
  friend bool operator==(const RawAttr&, const RawAttr&) = default;
};

struct RouteAttrs {
  RouteSource source = RouteSource::kLocal;
  uint8_t origin = 0;
  std::vector<AsSegment> as_path;  // 4-octet numbers (AS4_PATH already merged)
  // Unicast only. Unspecified (0.0.0.0 or ::) means the session's local address.
  bool has_next_hop = false;
  netaddr::Addr next_hop;
  std::optional<uint32_t> med;
  std::optional<uint32_t> local_pref;  // as received over iBGP
  std::vector<uint32_t> communities;
  std::string ext_communities;  // 8-octet entries, concatenated
  std::vector<RawAttr> others;  // ascending type code

  void Clear();
  friend bool operator==(const RouteAttrs&, const RouteAttrs&) = default;
};

size_t HashAttrs(const RouteAttrs& a);
// Number of ASes for path-length comparison (RFC 4271 9.1.2.2 a; an AS_SET
// counts as one, confederation segments as none: RFC 5065 5.3).
size_t AsPathLength(const std::vector<AsSegment>& path);
bool AsPathContains(const std::vector<AsSegment>& path, uint32_t as);
// The AS the route was received from: the first AS of a leading AS_SEQUENCE.
std::optional<uint32_t> NeighborAs(const std::vector<AsSegment>& path);

// Which octets a neighbour gets depends only on these facts about its session.
struct ExportKind {
  bool ibgp = false;
  bool four_octet_as = false;
  bool local_v6 = false;  // the session's local address is IPv6 (next hop self)

  size_t Index() const { return (ibgp ? 1 : 0) | (four_octet_as ? 2 : 0) | (local_v6 ? 4 : 0); }
};
constexpr size_t kExportKinds = 8;

// The attributes of one route as sent to one kind of neighbour, split around
// MP_REACH_NLRI (type 14) so that messages can be put together from parts.
struct EncodedAttrs {
  std::string head;  // attributes with a type code below 14
  std::string tail;  // attributes with a type code above 15
  // Unicast routes whose next hop is IPv6 travel in MP_REACH_NLRI (RFC 4760)
  // with this next hop; the head then has no NEXT_HOP attribute.
  bool unicast_in_mp = false;
  std::string mp_next_hop;
  // Where the session's local address goes (next hop self): an offset into
  // head (4 octets) or into mp_next_hop (16 octets); -1 when not needed.
  int32_t head_next_hop_at = -1;
  int32_t mp_next_hop_at = -1;

  size_t AttrOctets() const { return head.size() + tail.size(); }
};

class AttrPool;

struct AttrEntry {
  RouteAttrs attrs;
  size_t hash = 0;
  uint32_t refs = 0;
  AttrPool* pool = nullptr;
  std::array<std::unique_ptr<EncodedAttrs>, kExportKinds> encoded;
};

// A counted reference to an interned attribute set.
class AttrRef {
 public:
  AttrRef() = default;
  explicit AttrRef(AttrEntry* e);
  AttrRef(const AttrRef& o) : AttrRef(o.e_) {}
  AttrRef(AttrRef&& o) noexcept : e_(o.e_) { o.e_ = nullptr; }
  AttrRef& operator=(AttrRef o) noexcept {
    std::swap(e_, o.e_);
    return *this;
  }
  ~AttrRef();

  explicit operator bool() const { return e_ != nullptr; }
  const RouteAttrs& operator*() const { return e_->attrs; }
  const RouteAttrs* operator->() const { return &e_->attrs; }
  AttrEntry* entry() const { return e_; }
  friend bool operator==(const AttrRef& a, const AttrRef& b) { return a.e_ == b.e_; }

 private:
  AttrEntry* e_ = nullptr;
};

class AttrPool {
 public:
  AttrPool() = default;
  AttrPool(const AttrPool&) = delete;
  AttrPool& operator=(const AttrPool&) = delete;
  ~AttrPool();

  // The interned copy of `a` (made on first use).
  AttrRef Intern(const RouteAttrs& a);
  size_t size() const { return entries_.size(); }

 private:
  friend class AttrRef;
  void Release(AttrEntry* e);

  // Lookup without building an entry.
  struct Probe {
    const RouteAttrs* attrs;
    size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const AttrEntry* e) const { return e->hash; }
    size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(const AttrEntry* a, const AttrEntry* b) const { return a == b; }
    bool operator()(const Probe& p, const AttrEntry* e) const {
      return p.hash == e->hash && *p.attrs == e->attrs;
    }
    bool operator()(const AttrEntry* e, const Probe& p) const { return (*this)(p, e); }
  };
  std::unordered_set<AttrEntry*, Hash, Eq> entries_;
};

// The attributes of `e` for one kind of neighbour (encoded on first use).
// own_as is prepended towards eBGP neighbours.
const EncodedAttrs& EncodedFor(AttrEntry& e, ExportKind kind, uint32_t own_as);

}  // namespace speaker
