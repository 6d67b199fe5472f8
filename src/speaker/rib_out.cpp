// A neighbour's output: its pending operations turned into UPDATE messages
// through wire/, only as many as its socket takes. One UPDATE per operation
// in the order made; unicast withdrawals of one event share UPDATEs, and a
// table walk packs unicast routes with the same attributes into shared
// UPDATEs.
#include <algorithm>

#include "speaker/rib_impl.hpp"
#include "speaker/wire/route_update.hpp"

namespace speaker {

namespace {

// Keys a table walk may hold in partly filled groups before it sends them
// as they are: bounds its memory when many attribute sets are in use.
constexpr size_t kMaxHeldKeys = 1 << 16;
// Prefixes looked at for one withdrawal message (a /0 takes one octet).
constexpr size_t kMaxWithdrawnPerMessage = wire::kMaxMessageLength;

void SendGroup(Peer& p, TableCursor& c, TableCursor::Group& g, const EncodedAttrs& enc,
               std::string& out) {
  if (g.keys.empty()) return;
  std::vector<std::string_view> views(g.keys.begin(), g.keys.end());
  wire::AppendUnicastAdvertisements(out, enc, p.local, views);
  p.own_produced += g.own;
  c.held -= g.keys.size();
  g.keys.clear();
  g.octets = 0;
  g.own = 0;
}

}  // namespace

void Rib::Impl::FlushGroups(Peer& p, TableCursor& c, std::string& out) {
  for (TableCursor::Group& g : c.groups) {
    SendGroup(p, c, g, EncodedFor(*g.attrs.entry(), p.kind, local_as), out);
  }
}

void Rib::Impl::WalkTable(Peer& p, RouteFamily f, std::string& out, size_t budget) {
  TableCursor& c = p.cursor[static_cast<size_t>(f)];
  Table& t = TableOf(f);
  auto it = t.lower_bound(c.next);
  for (; it != t.end() && out.size() < budget; ++it) {
    Best b = BestOf(it->second);
    if (!Eligible(b, p)) continue;
    const EncodedAttrs& enc = EncodedFor(*b.attrs.entry(), p.kind, local_as);
    if (f == RouteFamily::kIPv4FlowSpec) {
      wire::AppendFlowSpecAdvertisement(out, enc, it->first);
      p.own_produced += b.own;
      continue;
    }
    const size_t room = wire::UnicastNlriRoom(enc);
    if (it->first.size() > room) continue;  // cannot fit even alone
    auto [gi, added] = c.group_of.try_emplace(b.attrs.entry(), c.groups.size());
    if (added) c.groups.push_back(TableCursor::Group{b.attrs, {}, 0});
    TableCursor::Group& g = c.groups[gi->second];
    if (g.octets + it->first.size() > room) SendGroup(p, c, g, enc, out);
    g.keys.push_back(it->first);
    g.octets += it->first.size();
    g.own += b.own;
    if (++c.held > kMaxHeldKeys) FlushGroups(p, c, out);
  }
  if (it != t.end()) {
    c.next = it->first;
    return;
  }
  FlushGroups(p, c, out);
  c = TableCursor{};
}

void Rib::Impl::SendOp(Peer& p, const PendingOp& op, std::string& out) {
  if (op.kind == PendingOp::Kind::kEndOfRib) {
    const bool flowspec = op.family == RouteFamily::kIPv4FlowSpec;
    wire::AppendEndOfRib(out, wire::kAfiIpv4, flowspec ? wire::kSafiFlowSpec : wire::kSafiUnicast);
    return;
  }
  if (op.kind == PendingOp::Kind::kWithdraw) {
    wire::AppendFlowSpecWithdrawal(out, op.key);
    return;
  }
  const EncodedAttrs& enc = EncodedFor(*op.attrs.entry(), p.kind, local_as);
  p.own_produced += op.own;
  if (op.family == RouteFamily::kIPv4FlowSpec) {
    wire::AppendFlowSpecAdvertisement(out, enc, op.key);
  } else {
    std::string_view k(op.key);
    wire::AppendUnicastAdvertisements(out, enc, p.local, {&k, 1});
  }
}

// The withdrawals at the front of the list that one event made with no
// advertisement between them: its flowspec withdrawals first, one UPDATE
// each, then its unicast withdrawals, as many per UPDATE as fit.
void Rib::Impl::SendWithdrawalSegment(Peer& p, std::string& out, size_t budget) {
  SegmentState& sg = p.withdrawing;
  while (sg.scan < sg.end && out.size() < budget) {
    PendingOp& op = p.pending[sg.scan++];
    if (op.family == RouteFamily::kIPv4FlowSpec) {
      wire::AppendFlowSpecWithdrawal(out, op.key);
      op.sent = true;
    }
  }
  if (sg.scan < sg.end) return;
  std::vector<std::string_view> keys;
  while (sg.end > 0 && out.size() < budget) {
    keys.clear();
    for (size_t i = 0; i < sg.end && keys.size() < kMaxWithdrawnPerMessage; ++i) {
      if (p.pending[i].family == RouteFamily::kIPv4Unicast) keys.push_back(p.pending[i].key);
    }
    size_t n = wire::UnicastWithdrawalFits(keys);
    wire::AppendUnicastWithdrawals(out, std::span(keys).first(n));
    // Take the sent ones off the list, and the flowspec ones already sent.
    while (sg.end > 0 && (n > 0 || p.pending.front().family == RouteFamily::kIPv4FlowSpec)) {
      if (p.pending.front().family == RouteFamily::kIPv4Unicast) --n;
      p.pending.pop_front();
      --sg.end;
    }
  }
  if (sg.end == 0) sg = SegmentState{};
}

bool Rib::Impl::Produce(Peer& p, std::string& out, size_t budget) {
  ++p.produced;
  while (out.size() < budget) {
    if (p.cursor[0].active) {
      WalkTable(p, RouteFamily::kIPv4Unicast, out, budget);
      continue;
    }
    if (p.cursor[1].active) {
      WalkTable(p, RouteFamily::kIPv4FlowSpec, out, budget);
      continue;
    }
    if (p.withdrawing.active) {
      SendWithdrawalSegment(p, out, budget);
      continue;
    }
    if (p.pending.empty()) break;
    PendingOp& op = p.pending.front();
    const auto f = static_cast<size_t>(op.family);
    if (op.kind == PendingOp::Kind::kTable) {
      --p.tables_queued[f];
      p.cursor[f].active = true;
      p.pending.pop_front();
    } else if (op.kind == PendingOp::Kind::kWithdraw && op.family == RouteFamily::kIPv4Unicast) {
      SegmentState& sg = p.withdrawing;
      sg.active = true;
      sg.scan = 0;
      sg.end = 0;
      while (sg.end < p.pending.size() && p.pending[sg.end].segment == op.segment &&
             p.pending[sg.end].kind == PendingOp::Kind::kWithdraw) {
        ++sg.end;
      }
    } else {
      SendOp(p, op, out);
      p.pending.pop_front();
    }
  }
  bool more =
      !p.pending.empty() || p.cursor[0].active || p.cursor[1].active || p.withdrawing.active;
  if (!more) p.woken = false;
  return more;
}

}  // namespace speaker
