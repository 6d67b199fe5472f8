/*
 * Hashes and interns route attribute sets, and measures AS paths. AttrPool keeps one heap
 * AttrEntry per distinct set in a hash set keyed by the hash stored in the entry. Intern looks a
 * set up through a Probe without allocating and returns a counted AttrRef. Each AttrRef copy
 * raises the entry's count, and the last one destroyed hands the entry back to its pool, which
 * erases and deletes it. AsPathLength and NeighborAs read AS_PATH segments for path comparison.
 */
#include "speaker/export_route.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace speaker {

namespace {

// FNV-1a style mixing; the pool only needs a well spread value.
struct Hasher {
  size_t h = 1469598103934665603ull;
  void Mix(uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  void Mix(std::string_view s) { Mix(std::hash<std::string_view>{}(s)); }
};

}  // namespace

size_t HashAttrs(const RouteAttrs& a) {
  Hasher h;
  // Source and origin share one mixed value: the source sits above bit 8 and the origin in the low
  // octet.
  h.Mix(static_cast<uint64_t>(a.source) << 8 | a.origin);
  for (const AsSegment& s : a.as_path) {
    h.Mix(s.type);
    for (uint32_t as : s.asns) h.Mix(as);
  }
  if (a.has_next_hop) {
    h.Mix(std::string_view(reinterpret_cast<const char*>(a.next_hop.bytes.data()), 16));
    h.Mix(a.next_hop.is4);
  }
  // Bit 40 tells a present 0 (mixed as 1<<40) apart from an absent value (mixed as 0).
  h.Mix(a.med ? uint64_t{*a.med} | (1ull << 40) : 0);
  h.Mix(a.local_pref ? uint64_t{*a.local_pref} | (1ull << 40) : 0);
  // Communities are hashed as their raw in-memory bytes, four per value.
  h.Mix(std::string_view(reinterpret_cast<const char*>(a.communities.data()),
                         a.communities.size() * sizeof(uint32_t)));
  h.Mix(a.ext_communities);
  for (const RawAttr& r : a.others) {
    h.Mix(uint64_t{r.flags} << 8 | r.type);
    h.Mix(r.value);
  }
  return h.h;
}

size_t AsPathLength(const std::vector<AsSegment>& path) {
  size_t n = 0;
  for (const AsSegment& s : path) {
    // Example: [SEQ 65001 65002 65003][SET 1 2] counts 3 + 1 = 4, and confederation segments count
    // 0.
    if (s.type == kAsSequence) n += s.asns.size();
    if (s.type == kAsSet) n += 1;
  }
  return n;
}

std::optional<uint32_t> NeighborAs(const std::vector<AsSegment>& path) {
  for (const AsSegment& s : path) {
    // Leading confederation segments are skipped, and the first other segment must be a non-empty
    // AS_SEQUENCE. So [CONFED_SEQ 65010][SEQ 65001 65002] gives 65001, while a leading AS_SET
    // gives nothing.
    if (s.type == kAsConfedSequence || s.type == kAsConfedSet) continue;
    if (s.type == kAsSequence && !s.asns.empty()) return s.asns.front();
    return std::nullopt;
  }
  return std::nullopt;
}

AttrRef::AttrRef(AttrEntry* e) : e_(e) {
  if (e_) ++e_->refs;
}

AttrRef::~AttrRef() {
  // When the last reference goes, the entry returns to its pool, which frees it.
  if (e_ && --e_->refs == 0) e_->pool->Release(e_);
}

AttrPool::~AttrPool() {
  // Entries still referenced outlive nothing: the RIB drops its tables first.
  for (AttrEntry* e : entries_) delete e;
}

AttrRef AttrPool::Intern(const RouteAttrs& a) {
  // The hash is computed once and serves both the lookup and a new entry.
  Probe probe{&a, HashAttrs(a)};
  auto it = entries_.find(probe);
  // Equal sets share the existing entry; Eq compares the hash first and then the full attributes.
  if (it != entries_.end()) return AttrRef(*it);
  auto* e = new AttrEntry;
  e->attrs = a;
  e->hash = probe.hash;
  e->pool = this;
  entries_.insert(e);
  return AttrRef(e);
}

void AttrPool::Release(AttrEntry* e) {
  // Erased before delete, because the set's hash reads e->hash.
  entries_.erase(e);
  delete e;
}

}  // namespace speaker

namespace speaker {

const EncodedAttrs& EncodedFor(AttrEntry& e, ExportKind kind, uint32_t own_as) {
  auto& slot = e.encoded[kind.Index()];
  if (!slot) slot = std::make_unique<EncodedAttrs>(wire::EncodeRouteAttrs(e.attrs, kind, own_as));
  return *slot;
}

}  // namespace speaker
