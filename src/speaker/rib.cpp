// The RIB: one table per family, keyed by the NLRI's wire octets. Each entry
// holds the own path (at most one) and one path per neighbour that sent it.
// A change to an entry compares its best route before and after and tells
// every established neighbour what changed for it: the new best route, or a
// withdrawal when it no longer gets one. What a neighbour was sent follows
// from the old best route and the export rules, so no Adj-RIB-Out is stored.
#include "speaker/rib.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "speaker/bestpath.hpp"
#include "speaker/export_learned.hpp"
#include "speaker/export_own.hpp"
#include "speaker/export_route.hpp"
#include "speaker/export_update.hpp"
#include "speaker/wire/open.hpp"
#include "speaker/wire/update.hpp"

namespace speaker {

namespace {

// Messages for one neighbour are handed over in pieces of about this size.
constexpr size_t kSendChunk = 64 * 1024;

struct LearnedRoute {
  uint64_t peer = 0;
  AttrRef attrs;
};

// The routes of one NLRI learned from neighbours. The own paths of a large
// PUT have none, so an unused list costs one pointer, not a vector.
class LearnedList {
 public:
  using iterator = std::vector<LearnedRoute>::iterator;
  using const_iterator = std::vector<LearnedRoute>::const_iterator;

  bool empty() const { return !v_; }
  iterator begin() { return v_ ? v_->begin() : iterator{}; }
  iterator end() { return v_ ? v_->end() : iterator{}; }
  const_iterator begin() const { return v_ ? v_->cbegin() : const_iterator{}; }
  const_iterator end() const { return v_ ? v_->cend() : const_iterator{}; }
  void push_back(LearnedRoute r) {
    if (!v_) v_ = std::make_unique<std::vector<LearnedRoute>>();
    v_->push_back(std::move(r));
  }
  // Erases one route; iterators are invalidated.
  void erase(iterator it) {
    v_->erase(it);
    if (v_->empty()) v_.reset();
  }

 private:
  std::unique_ptr<std::vector<LearnedRoute>> v_;  // null, or holding at least one
};

struct Dest {
  AttrRef own;
  LearnedList learned;
  bool empty() const { return !own && learned.empty(); }
};

using Table = std::unordered_map<std::string, Dest>;

struct Best {
  AttrRef attrs;
  uint64_t peer = 0;
  bool own = false;

  explicit operator bool() const { return static_cast<bool>(attrs); }
  bool Same(const Best& o) const { return attrs == o.attrs && own == o.own && peer == o.peer; }
};

struct Peer {
  PeerSession s;
  ExportKind kind;
  netaddr::Addr address;  // parsed from the configured text, for tie-breaks
  netaddr::Addr local;    // IPv4-mapped addresses as IPv4
  std::string out;        // messages not yet handed to the session
  // Unicast withdrawals collected to share UPDATEs; they go out before any
  // advertisement that follows them, so the order of changes is kept.
  std::vector<std::string> withdrawals;
  bool leaving = false;  // its session ended; its routes are being removed

  bool Carries(RouteFamily f) const {
    return f == RouteFamily::kIPv4Unicast ? s.ipv4_unicast : s.ipv4_flowspec;
  }
  void EmitWithdrawals() {
    if (withdrawals.empty()) return;
    std::vector<std::string_view> keys(withdrawals.begin(), withdrawals.end());
    AppendUnicastWithdrawals(out, keys);
    withdrawals.clear();
  }
  void Flush() {
    EmitWithdrawals();
    if (out.empty()) return;
    s.send(std::move(out));
    out.clear();
  }
};

std::string UnicastKey(wire::Ipv4Prefix p) {
  std::string k;
  wire::AppendPrefix(k, p);
  return k;
}

}  // namespace

struct Rib::Impl {
  uint32_t local_as;
  uint32_t router_id;
  AttrPool pool;  // declared before the tables, which hold references into it
  std::array<Table, kRouteFamilies> tables;
  std::vector<Peer> peers;
  RouteAttrs scratch;  // reused to avoid allocating per call

  Impl(uint32_t as, uint32_t id) : local_as(as), router_id(id) {}

  // A session's send can end that session at once (its send queue
  // overflowed), which calls PeerDown while the RIB is still walking its
  // peers. Such calls wait until the outermost call has finished.
  int depth = 0;
  std::vector<uint64_t> deferred_down;

  template <class F>
  auto Guarded(F&& f) {
    struct Depth {
      int& d;
      explicit Depth(int& x) : d(x) { ++d; }
      ~Depth() { --d; }
    };
    if constexpr (std::is_void_v<decltype(f())>) {
      {
        Depth g(depth);
        f();
      }
      RunDeferred();
    } else {
      auto r = [&] {
        Depth g(depth);
        return f();
      }();
      RunDeferred();
      return r;
    }
  }

  void RunDeferred() {
    while (depth == 0 && !deferred_down.empty()) {
      uint64_t id = deferred_down.front();
      deferred_down.erase(deferred_down.begin());
      Guarded([&] { PeerDown(id); });
    }
  }

  Table& TableOf(RouteFamily f) { return tables[static_cast<size_t>(f)]; }

  Peer* FindPeer(uint64_t id) {
    for (Peer& p : peers) {
      if (p.s.id == id) return &p;
    }
    return nullptr;
  }

  Candidate CandidateOf(const Best& b) {
    Candidate c;
    c.attrs = &*b.attrs;
    if (!b.own) {
      if (Peer* p = FindPeer(b.peer)) {
        c.router_id = p->s.peer_router_id;
        c.peer_address = &p->address;
      }
    }
    return c;
  }

  Best BestOf(const Dest& d) {
    Best best;
    if (d.own) best = Best{d.own, 0, true};
    for (const LearnedRoute& r : d.learned) {
      Best cand{r.attrs, r.peer, false};
      if (!best || !ComparePaths(CandidateOf(best), CandidateOf(cand)).first_wins) {
        best = std::move(cand);
      }
    }
    return best;
  }

  // Split horizon and loop prevention (RFC 4271 9.2, 9.1.3).
  static bool Eligible(const Best& b, const Peer& p) {
    if (!b) return false;
    if (!b.own && b.peer == p.s.id) return false;
    if (b.attrs->source == RouteSource::kIbgp && p.s.ibgp) return false;
    return !AsPathContains(b.attrs->as_path, p.s.peer_as);
  }

  void AppendAdvertisement(Peer& p, RouteFamily f, std::string_view key, const AttrRef& attrs,
                           bool was_sent) {
    p.EmitWithdrawals();
    const EncodedAttrs& enc = EncodedFor(*attrs.entry(), p.kind, local_as);
    bool fits = f == RouteFamily::kIPv4Unicast
                    ? AppendUnicastAdvertisements(p.out, enc, p.local, {&key, 1})
                    : AppendFlowSpecAdvertisement(p.out, enc, key);
    // A route too large for one message cannot be sent; the neighbour must
    // then not keep the one it had.
    if (!fits && was_sent) AppendWithdrawal(p, f, key);
  }

  static void AppendWithdrawal(Peer& p, RouteFamily f, std::string_view key) {
    if (f == RouteFamily::kIPv4Unicast) {
      p.withdrawals.emplace_back(key);
    } else {
      AppendFlowSpecWithdrawal(p.out, key);
    }
  }

  void AppendChange(Peer& p, RouteFamily f, std::string_view key, const Best& old,
                    const Best& now) {
    bool was = Eligible(old, p);
    bool is = Eligible(now, p);
    if (is) {
      if (!was || !(old.attrs == now.attrs)) AppendAdvertisement(p, f, key, now.attrs, was);
    } else if (was) {
      AppendWithdrawal(p, f, key);
    }
  }

  // After a change to the entry at `it`: tell the neighbours, drop it if empty.
  void Changed(RouteFamily f, Table::iterator it, const Best& old) {
    Best now = BestOf(it->second);
    if (!now.Same(old)) {
      for (Peer& p : peers) {
        if (p.Carries(f) && !p.leaving) AppendChange(p, f, it->first, old, now);
      }
    }
    if (it->second.empty()) TableOf(f).erase(it);
  }

  void FlushAll() {
    for (Peer& p : peers) p.Flush();
  }

  // Sets (attrs non-null) or removes the route of neighbour `peer`.
  void Learn(RouteFamily f, const std::string& key, uint64_t peer, const AttrRef& attrs) {
    Table& t = TableOf(f);
    auto it = attrs ? t.try_emplace(key).first : t.find(key);
    if (it == t.end()) return;
    Dest& d = it->second;
    auto r = std::find_if(d.learned.begin(), d.learned.end(),
                          [&](const LearnedRoute& x) { return x.peer == peer; });
    if (r != d.learned.end() && r->attrs == attrs) return;
    if (r == d.learned.end() && !attrs) return;
    Best old = BestOf(d);
    if (!attrs) {
      d.learned.erase(r);
    } else if (r != d.learned.end()) {
      r->attrs = attrs;
    } else {
      d.learned.push_back(LearnedRoute{peer, attrs});
    }
    Changed(f, it, old);
  }

  // The best routes of a family that `p` may receive: unicast routes with the
  // same attributes share UPDATEs, flowspec rules go one per UPDATE.
  void Dump(Peer& p, RouteFamily f) {
    std::vector<std::pair<AttrEntry*, std::string_view>> routes;
    routes.reserve(TableOf(f).size());
    for (auto& [key, d] : TableOf(f)) {
      Best b = BestOf(d);
      if (Eligible(b, p)) routes.emplace_back(b.attrs.entry(), key);
    }
    if (f == RouteFamily::kIPv4FlowSpec) {
      for (auto& [entry, key] : routes) {
        AppendFlowSpecAdvertisement(p.out, EncodedFor(*entry, p.kind, local_as), key);
        if (p.out.size() >= kSendChunk) p.Flush();
      }
      p.Flush();
      return;
    }
    std::stable_sort(routes.begin(), routes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string_view> group;
    for (size_t i = 0; i < routes.size();) {
      size_t j = i;
      group.clear();
      while (j < routes.size() && routes[j].first == routes[i].first)
        group.push_back(routes[j++].second);
      AppendUnicastAdvertisements(p.out, EncodedFor(*routes[i].first, p.kind, local_as), p.local,
                                  group);
      if (p.out.size() >= kSendChunk) p.Flush();
      i = j;
    }
    p.Flush();
  }

  util::Status AddPath(const Path& path) {
    auto n = NlriOf(path);
    if (!n.ok()) return n.error();
    util::Status st = AttrsOf(path, n->family, scratch);
    if (!st.ok()) return st;
    AttrRef ref = pool.Intern(scratch);
    Table& t = TableOf(n->family);
    auto it = t.try_emplace(std::move(n->nlri)).first;
    if (it->second.own == ref) return {};
    Best old = BestOf(it->second);
    it->second.own = std::move(ref);
    Changed(n->family, it, old);
    FlushAll();
    return {};
  }

  util::Status DeletePath(const Path& path) {
    auto n = NlriOf(path);
    if (!n.ok()) return n.error();
    Table& t = TableOf(n->family);
    auto it = t.find(n->nlri);
    if (it == t.end() || !it->second.own) return {};
    Best old = BestOf(it->second);
    it->second.own = AttrRef{};
    Changed(n->family, it, old);
    FlushAll();
    return {};
  }

  void PeerUp(const PeerSession& s) {
    PeerDown(s.id);  // a stale entry of the same neighbour would double its routes
    Peer p;
    p.s = s;
    if (auto a = netaddr::ParseAddr(s.address); a.ok()) p.address = a->Unmap();
    p.local = s.local_address.Unmap();
    p.kind = ExportKind{s.ibgp, s.four_octet_as, p.local.Is6()};
    peers.push_back(std::move(p));
    Peer& added = peers.back();
    if (added.s.ipv4_unicast) Dump(added, RouteFamily::kIPv4Unicast);
    if (added.s.ipv4_flowspec) Dump(added, RouteFamily::kIPv4FlowSpec);
  }

  void PeerDown(uint64_t id) {
    auto pit =
        std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.s.id == id; });
    if (pit == peers.end()) return;
    pit->leaving = true;
    // The route's own neighbour stays known until its routes are gone: best
    // path tie-breaks read its identifier and address.
    for (size_t f = 0; f < kRouteFamilies; ++f) {
      Table& t = tables[f];
      for (auto it = t.begin(); it != t.end();) {
        auto next = std::next(it);
        Dest& d = it->second;
        auto r = std::find_if(d.learned.begin(), d.learned.end(),
                              [&](const LearnedRoute& x) { return x.peer == id; });
        if (r != d.learned.end()) {
          Best old = BestOf(d);
          d.learned.erase(r);
          Changed(static_cast<RouteFamily>(f), it, old);
        }
        it = next;
      }
    }
    pit = std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.s.id == id; });
    peers.erase(pit);
    FlushAll();
  }

  std::optional<wire::Notification> OnUpdate(uint64_t id, std::span<const uint8_t> body) {
    Peer* p = FindPeer(id);
    if (!p) return std::nullopt;
    wire::DecodedUpdate u =
        wire::DecodeUpdate(body, wire::DecodeOptions{p->s.four_octet_as, p->s.ibgp});
    if (u.verdict == wire::Verdict::kSessionReset) return u.notification;
    bool unicast = p->s.ipv4_unicast;
    bool flowspec = p->s.ipv4_flowspec;
    AttrRef field_attrs, mp_attrs, flow_attrs;
    if (u.verdict != wire::Verdict::kTreatAsWithdraw) {
      LearnedAttrs(u, LearnedSession{p->s.ibgp, p->s.four_octet_as}, scratch);
      // RFC 4271 9.1.2: a route whose AS path holds our own AS is not used;
      // it still replaces what the neighbour sent before for that NLRI.
      if (!AsPathContains(scratch.as_path, local_as)) {
        if (const auto* nh = u.Find<wire::NextHop>()) {
          scratch.has_next_hop = true;
          scratch.next_hop = netaddr::Addr::FromV4(nh->addr);
          field_attrs = pool.Intern(scratch);
        }
        if (u.mp_reach && !u.mp_reach_unicast.empty() &&
            MpNextHop(u.mp_reach->next_hop, scratch.next_hop)) {
          scratch.has_next_hop = true;
          mp_attrs = pool.Intern(scratch);
        }
        scratch.has_next_hop = false;
        scratch.next_hop = netaddr::Addr{};
        if (!u.mp_reach_flows.empty()) flow_attrs = pool.Intern(scratch);
      }
    }
    auto unicast_route = [&](wire::Ipv4Prefix pfx, const AttrRef& a) {
      if (unicast) Learn(RouteFamily::kIPv4Unicast, UnicastKey(pfx), id, a);
    };
    for (const auto& pfx : u.withdrawn) unicast_route(pfx, {});
    for (const auto& pfx : u.mp_unreach_unicast) unicast_route(pfx, {});
    for (const auto& k : u.mp_unreach_flows) {
      if (flowspec) Learn(RouteFamily::kIPv4FlowSpec, k, id, {});
    }
    for (const auto& pfx : u.nlri) unicast_route(pfx, field_attrs);
    for (const auto& pfx : u.mp_reach_unicast) unicast_route(pfx, mp_attrs);
    for (const auto& k : u.mp_reach_flows) {
      if (flowspec) Learn(RouteFamily::kIPv4FlowSpec, k, id, flow_attrs);
    }
    FlushAll();
    return std::nullopt;
  }

  void OnRouteRefresh(uint64_t id, uint16_t afi, uint8_t safi) {
    Peer* p = FindPeer(id);
    if (!p || !p->s.route_refresh || afi != wire::kAfiIpv4) return;
    if (safi == wire::kSafiUnicast && p->s.ipv4_unicast) Dump(*p, RouteFamily::kIPv4Unicast);
    if (safi == wire::kSafiFlowSpec && p->s.ipv4_flowspec) Dump(*p, RouteFamily::kIPv4FlowSpec);
  }

  void Clear() {
    for (Table& t : tables) t.clear();
    peers.clear();
  }
};

Rib::Rib(uint32_t local_as, uint32_t router_id)
    : impl_(std::make_unique<Impl>(local_as, router_id)) {}
Rib::~Rib() = default;

util::Status Rib::AddPath(const Path& p) {
  return impl_->Guarded([&] { return impl_->AddPath(p); });
}
util::Status Rib::DeletePath(const Path& p) {
  return impl_->Guarded([&] { return impl_->DeletePath(p); });
}
void Rib::PeerUp(const PeerSession& s) {
  impl_->Guarded([&] { impl_->PeerUp(s); });
}
void Rib::PeerDown(uint64_t id) {
  if (impl_->depth > 0) {
    impl_->deferred_down.push_back(id);
    return;
  }
  impl_->Guarded([&] { impl_->PeerDown(id); });
}
std::optional<wire::Notification> Rib::OnUpdate(uint64_t id, std::span<const uint8_t> body) {
  return impl_->Guarded([&] { return impl_->OnUpdate(id, body); });
}
void Rib::OnRouteRefresh(uint64_t id, uint16_t afi, uint8_t safi) {
  impl_->Guarded([&] { impl_->OnRouteRefresh(id, afi, safi); });
}
void Rib::Clear() {
  impl_->deferred_down.clear();
  impl_->Clear();
}
size_t Rib::InternedAttributeSets() const {
  return impl_->pool.size();
}

}  // namespace speaker
