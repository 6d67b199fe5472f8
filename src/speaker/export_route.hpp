#pragma once
// The pool that interns the path attributes of routes (wire/route_attrs.hpp): routes that share
// attributes share one AttrEntry, and each entry caches its encoding per kind of neighbour
// (ExportKind), so 100,000 routes with one attribute set cost one copy and one encoding per kind.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "netaddr/netaddr.hpp"
#include "speaker/wire/route_attrs.hpp"

namespace speaker {

enum class RouteFamily : uint8_t { kIPv4Unicast = 0, kIPv4FlowSpec = 1 };
constexpr size_t kRouteFamilies = 2;

// The attribute model and its encoding live in wire/; these names are the
// RIB's words for them.
using wire::AsPathContains;
using wire::AsSegment;
using wire::EncodedAttrs;
using wire::ExportKind;
using wire::kAsConfedSequence;
using wire::kAsConfedSet;
using wire::kAsSequence;
using wire::kAsSet;
using wire::kExportKinds;
using wire::RawAttr;
using wire::RouteAttrs;
using wire::RouteSource;

size_t HashAttrs(const RouteAttrs& a);
// Number of ASes for path-length comparison (RFC 4271 9.1.2.2 a; an AS_SET
// counts as one, confederation segments as none: RFC 5065 5.3).
size_t AsPathLength(const std::vector<AsSegment>& path);
// The AS the route was received from: the first AS of a leading AS_SEQUENCE.
std::optional<uint32_t> NeighborAs(const std::vector<AsSegment>& path);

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
