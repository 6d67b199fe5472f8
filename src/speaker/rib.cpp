// The RIB's routing step: one table per family, keyed by the NLRI's wire
// octets. Each entry holds the own path (at most one) and one path per
// neighbour that sent it. A change to an entry compares its best route
// before and after and queues for every established neighbour what changed
// for it: the new best route, or a withdrawal when it no longer gets one.
// What a neighbour was sent follows from the old best route and the export
// rules, so no Adj-RIB-Out is stored; a neighbour whose table walk has yet
// to reach a key gets that key's state from the walk instead.
#include "speaker/rib.hpp"

#include <algorithm>

#include "speaker/export_own.hpp"
#include "speaker/rib_impl.hpp"
#include "speaker/wire/route_update.hpp"

namespace speaker {

namespace {

std::string UnicastKey(wire::Ipv4Prefix p) {
  std::string k;
  wire::AppendPrefix(k, p);
  return k;
}

}  // namespace

Peer* Rib::Impl::FindPeer(uint64_t id) {
  for (Peer& p : peers) {
    if (p.s.id == id) return &p;
  }
  return nullptr;
}

Candidate Rib::Impl::CandidateOf(const Best& b) {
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

Best Rib::Impl::BestOf(const Dest& d) {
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
bool Rib::Impl::Eligible(const Best& b, const Peer& p) {
  if (!b) return false;
  if (!b.own && b.peer == p.s.id) return false;
  if (b.attrs->source == RouteSource::kIbgp && p.s.ibgp) return false;
  return !AsPathContains(b.attrs->as_path, p.s.peer_as);
}

// Appends one operation; past the bound the neighbour's list is dropped and
// the neighbour told (its session ends with Cease, out of resources).
void Rib::Impl::Queue(Peer& p, PendingOp op) {
  if (p.overflowed || p.leaving) return;
  p.pending.push_back(std::move(op));
  if (p.pending.size() > max_pending) {
    p.overflowed = true;
    std::deque<PendingOp>().swap(p.pending);
    p.tables_queued = {};
    p.cursor = {};
    p.withdrawing = {};
    if (p.s.overflow) p.s.overflow();
    return;
  }
  if (!p.woken) {
    p.woken = true;
    if (p.s.wake) p.s.wake();
  }
}

void Rib::Impl::QueueChange(Peer& p, RouteFamily f, const std::string& key, const Best& old,
                            const Best& now) {
  if (p.TableWillCover(f, key)) return;
  bool was = Eligible(old, p);
  bool is = Eligible(now, p);
  if (is) {
    if (was && old.attrs == now.attrs) return;
    // Withdrawals before an advertisement go out before it, apart.
    uint32_t seg = ++p.segment;
    const EncodedAttrs& enc = EncodedFor(*now.attrs.entry(), p.kind, local_as);
    std::string_view k(key);
    bool fits = f == RouteFamily::kIPv4Unicast ? wire::UnicastAdvertisementFits(enc, {&k, 1}) == 1
                                               : wire::FlowSpecAdvertisementFits(enc, key);
    if (fits) {
      Queue(p, PendingOp{key, now.attrs, seg, f, PendingOp::Kind::kAdvertise, false, now.own});
      ++p.segment;
    } else if (was) {
      // A route too large for one message cannot be sent; the neighbour must
      // then not keep the one it had.
      Queue(p, PendingOp{key, {}, seg, f, PendingOp::Kind::kWithdraw});
    }
  } else if (was) {
    Queue(p, PendingOp{key, {}, p.segment, f, PendingOp::Kind::kWithdraw});
  }
}

// After a change to the entry at `it`: tell the neighbours, drop it if empty.
void Rib::Impl::Changed(RouteFamily f, Table::iterator it, const Best& old) {
  Best now = BestOf(it->second);
  if (!now.Same(old)) {
    for (Peer& p : peers) {
      if (p.Carries(f) && !p.leaving) QueueChange(p, f, it->first, old, now);
    }
  }
  if (it->second.empty()) TableOf(f).erase(it);
}

// Sets (attrs non-null) or removes the route of neighbour `peer`.
void Rib::Impl::Learn(RouteFamily f, const std::string& key, uint64_t peer, const AttrRef& attrs) {
  Table& t = TableOf(f);
  auto it = attrs ? t.try_emplace(key).first : t.find(key);
  if (it == t.end()) return;
  Dest& d = it->second;
  auto r = std::find_if(d.learned.begin(), d.learned.end(),
                        [&](const LearnedRoute& x) { return x.peer == peer; });
  if (r != d.learned.end() && r->attrs == attrs) return;
  if (r == d.learned.end() && !attrs) {
    if (d.empty()) t.erase(it);
    return;
  }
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

void Rib::Impl::QueueTable(Peer& p, RouteFamily f) {
  if (p.overflowed) return;
  ++p.tables_queued[static_cast<size_t>(f)];
  Queue(p, PendingOp{{}, {}, ++p.segment, f, PendingOp::Kind::kTable});
}

util::Status Rib::AddPath(const Path& path) {
  Impl& m = *impl_;
  m.StartEvent();
  auto n = NlriOf(path);
  if (!n.ok()) return n.error();
  util::Status st = AttrsOf(path, n->family, m.scratch);
  if (!st.ok()) return st;
  AttrRef ref = m.pool.Intern(m.scratch);
  Table& t = m.TableOf(n->family);
  auto it = t.try_emplace(std::move(n->nlri)).first;
  if (it->second.own == ref) return {};
  Best old = m.BestOf(it->second);
  it->second.own = std::move(ref);
  m.Changed(n->family, it, old);
  return {};
}

util::Status Rib::DeletePath(const Path& path) {
  Impl& m = *impl_;
  m.StartEvent();
  auto n = NlriOf(path);
  if (!n.ok()) return n.error();
  Table& t = m.TableOf(n->family);
  auto it = t.find(n->nlri);
  if (it == t.end() || !it->second.own) return {};
  Best old = m.BestOf(it->second);
  it->second.own = AttrRef{};
  m.Changed(n->family, it, old);
  return {};
}

void Rib::PeerUp(const PeerSession& s) {
  Impl& m = *impl_;
  PeerDown(s.id);  // a stale entry of the same neighbour would double its routes
  m.StartEvent();
  Peer p;
  p.s = s;
  if (auto a = netaddr::ParseAddr(s.address); a.ok()) p.address = a->Unmap();
  p.local = s.local_address.Unmap();
  p.kind = ExportKind{s.ibgp, s.four_octet_as, p.local.Is6()};
  m.peers.push_back(std::move(p));
  Peer& added = m.peers.back();
  for (RouteFamily f : {RouteFamily::kIPv4Unicast, RouteFamily::kIPv4FlowSpec}) {
    if (!added.Carries(f)) continue;
    m.QueueTable(added, f);
    if (added.s.end_of_rib) {
      m.Queue(added, PendingOp{{}, {}, ++added.segment, f, PendingOp::Kind::kEndOfRib});
    }
  }
}

void Rib::PeerDown(uint64_t id) {
  Impl& m = *impl_;
  Peer* leaving = m.FindPeer(id);
  if (!leaving) return;
  m.StartEvent();
  leaving->leaving = true;
  std::deque<PendingOp>().swap(leaving->pending);
  leaving->cursor = {};
  // The route's own neighbour stays known until its routes are gone: best
  // path tie-breaks read its identifier and address.
  for (size_t f = 0; f < kRouteFamilies; ++f) {
    Table& t = m.tables[f];
    for (auto it = t.begin(); it != t.end();) {
      auto next = std::next(it);
      Dest& d = it->second;
      auto r = std::find_if(d.learned.begin(), d.learned.end(),
                            [&](const LearnedRoute& x) { return x.peer == id; });
      if (r != d.learned.end()) {
        Best old = m.BestOf(d);
        d.learned.erase(r);
        m.Changed(static_cast<RouteFamily>(f), it, old);
      }
      it = next;
    }
  }
  std::erase_if(m.peers, [&](const Peer& p) { return p.s.id == id; });
}

std::optional<wire::Notification> Rib::OnUpdate(uint64_t id, std::span<const uint8_t> body) {
  Impl& m = *impl_;
  Peer* p = m.FindPeer(id);
  if (!p) return std::nullopt;
  m.StartEvent();
  wire::DecodedUpdate u =
      wire::DecodeUpdate(body, wire::DecodeOptions{p->s.four_octet_as, p->s.ibgp});
  if (u.verdict == wire::Verdict::kSessionReset) return u.notification;
  bool unicast = p->s.ipv4_unicast;
  bool flowspec = p->s.ipv4_flowspec;
  AttrRef field_attrs, mp_attrs, flow_attrs;
  if (u.verdict != wire::Verdict::kTreatAsWithdraw) {
    wire::LearnedRouteAttrs(u, p->s.ibgp, p->s.four_octet_as, m.scratch);
    // RFC 4271 9.1.2: a route whose AS path holds our own AS is not used;
    // it still replaces what the neighbour sent before for that NLRI.
    if (!AsPathContains(m.scratch.as_path, m.local_as)) {
      if (const auto* nh = u.Find<wire::NextHop>()) {
        m.scratch.has_next_hop = true;
        m.scratch.next_hop = netaddr::Addr::FromV4(nh->addr);
        field_attrs = m.pool.Intern(m.scratch);
      }
      if (u.mp_reach && !u.mp_reach_unicast.empty() &&
          wire::MpNextHop(u.mp_reach->next_hop, m.scratch.next_hop)) {
        m.scratch.has_next_hop = true;
        mp_attrs = m.pool.Intern(m.scratch);
      }
      m.scratch.has_next_hop = false;
      m.scratch.next_hop = netaddr::Addr{};
      if (!u.mp_reach_flows.empty()) flow_attrs = m.pool.Intern(m.scratch);
    }
  }
  auto unicast_route = [&](wire::Ipv4Prefix pfx, const AttrRef& a) {
    if (unicast) m.Learn(RouteFamily::kIPv4Unicast, UnicastKey(pfx), id, a);
  };
  for (const auto& pfx : u.withdrawn) unicast_route(pfx, {});
  for (const auto& pfx : u.mp_unreach_unicast) unicast_route(pfx, {});
  for (const auto& k : u.mp_unreach_flows) {
    if (flowspec) m.Learn(RouteFamily::kIPv4FlowSpec, k, id, {});
  }
  for (const auto& pfx : u.nlri) unicast_route(pfx, field_attrs);
  for (const auto& pfx : u.mp_reach_unicast) unicast_route(pfx, mp_attrs);
  for (const auto& k : u.mp_reach_flows) {
    if (flowspec) m.Learn(RouteFamily::kIPv4FlowSpec, k, id, flow_attrs);
  }
  return std::nullopt;
}

void Rib::OnRouteRefresh(uint64_t id, uint16_t afi, uint8_t safi) {
  Impl& m = *impl_;
  Peer* p = m.FindPeer(id);
  if (!p || !p->s.route_refresh || afi != wire::kAfiIpv4) return;
  m.StartEvent();
  if (safi == wire::kSafiUnicast && p->s.ipv4_unicast) m.QueueTable(*p, RouteFamily::kIPv4Unicast);
  if (safi == wire::kSafiFlowSpec && p->s.ipv4_flowspec) {
    m.QueueTable(*p, RouteFamily::kIPv4FlowSpec);
  }
}

Rib::Rib(uint32_t local_as, uint32_t router_id, size_t max_pending)
    : impl_(std::make_unique<Impl>(local_as, router_id,
                                   max_pending ? max_pending : kDefaultMaxPending)) {}
Rib::~Rib() = default;

void Rib::Clear() {
  impl_->peers.clear();
  for (Table& t : impl_->tables) t.clear();
}
bool Rib::Produce(uint64_t id, std::string& out, size_t budget, uint64_t* own_paths) {
  Peer* p = impl_->FindPeer(id);
  if (!p) return false;
  const uint64_t before = p->own_produced;
  const bool more = impl_->Produce(*p, out, budget);
  if (own_paths) *own_paths += p->own_produced - before;
  return more;
}
size_t Rib::Pending(uint64_t id) const {
  Peer* p = impl_->FindPeer(id);
  return p ? p->pending.size() : 0;
}
bool Rib::InputMayProceed(size_t high_water, std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::duration stall) {
  bool ok = true;
  for (Peer& p : impl_->peers) {
    if (p.produced != p.produced_seen) {
      p.produced_seen = p.produced;
      p.last_taken = now;
    }
    if (p.pending.size() > high_water && now - p.last_taken < stall) ok = false;
  }
  return ok;
}
size_t Rib::InternedAttributeSets() const {
  return impl_->pool.size();
}
size_t Rib::TableSize(size_t family) const {
  return impl_->tables.at(family).size();
}

}  // namespace speaker
