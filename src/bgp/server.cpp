/*
 * Connects the daemon's configuration to the embedded speaker. Start sends global settings and
 * then adds each configured neighbour. add/del and the batched addAll/delAll turn announcements
 * into speaker paths with buildPath and the parsed RTBH settings. ApplyDesired, PlanDesired,
 * Current and CountByKind all read or change the `current` map while holding `mu`, so a plan or
 * listing never sees a reconciliation half done.
 */
#include "bgp/server.hpp"

#include <algorithm>
#include <string>

#include "bgp/paths.hpp"

namespace bgp {
namespace {

constexpr speaker::Family kIPv4Unicast{1, 1};
constexpr speaker::Family kIPv4FlowSpec{1, 133};

// Known families get their names; any other pair is printed as "afi/safi", so {2, 1} gives "2/1".
std::string FamilyName(const speaker::Family& f) {
  if (f == kIPv4Unicast) return "ipv4-unicast";
  if (f == kIPv4FlowSpec) return "ipv4-flowspec";
  return std::to_string(f.afi) + "/" + std::to_string(f.safi);
}

// Optional parts are copied only when present: an empty last_error leaves the error unset, and an
// empty hold_time leaves the field at its default.
api::NeighbourInfo ToInfo(const speaker::NeighbourStatus& n) {
  api::NeighbourInfo i;
  i.address = n.address;
  i.as = n.peer_as;
  i.state = speaker::SessionStateName(n.state);
  i.since = n.since;
  if (!n.last_error.empty())
    i.last_error = api::NeighbourInfo::Error{n.last_error, n.last_error_time};
  if (n.hold_time) i.hold_time = *n.hold_time;
  for (const speaker::Family& f : n.families) i.families.push_back(FamilyName(f));
  i.own_paths_sent = n.own_paths_sent;
  i.pending = n.pending;
  i.messages_sent = n.messages_sent;
  i.messages_received = n.messages_received;
  return i;
}

}  // namespace

Server::Server(config::BGPConfig c, config::RTBHConfig r, speaker::Speaker& s)
    : cfg(std::move(c)), rtbh(std::move(r)), rtbhPaths(prepareRTBH(rtbh)), bgp(s) {}

util::Status Server::Start(std::stop_token, const std::function<void()>& restore, bool restarted) {
  // The loop first: every later request waits for it to be handled.
  bgp.Serve();

  speaker::GlobalSettings g;
  g.as = cfg.AS;
  g.router_id = cfg.RouterID;
  // The listen port is narrowed to its low 32 bits, as a signed number.
  g.listen_port = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(cfg.Port)));
  // Zero (a record that never went through the configuration's defaults)
  // keeps the speaker's own defaults.
  if (cfg.UnknownSourceLogInterval > 0) {
    g.unknown_source_log_interval = std::chrono::seconds(cfg.UnknownSourceLogInterval);
  }
  if (cfg.UnknownSourceLogSources > 0) {
    g.unknown_source_log_sources = static_cast<size_t>(cfg.UnknownSourceLogSources);
  }
  g.max_pending_updates = cfg.MaxPendingUpdates;
  // Clamping keeps the value in 0..kMaxRestartTime before the uint16_t cast, so a negative time
  // becomes 0 and cannot wrap.
  g.restart_time =
      static_cast<uint16_t>(std::clamp<int64_t>(cfg.RestartTime, 0, config::kMaxRestartTime));
  g.restarted = restarted;
  if (auto st = bgp.StartBgp(g); !st) return st.error().Wrap("start bgp");
  // restore is called only once StartBgp has succeeded and before any peer is added; an empty
  // function is skipped.
  if (restore) restore();

  for (const auto& p : cfg.Peers) {
    speaker::NeighborSettings n;
    n.address = p.Address;
    n.peer_as = p.AS;
    n.local_address = cfg.LocalAddress;
    n.families = {kIPv4Unicast, kIPv4FlowSpec};
    n.password = p.Password;
    // The first peer that fails ends Start, and the peers added before it stay added.
    if (auto st = bgp.AddPeer(n); !st) return st.error().Wrap("add peer " + p.Address);
  }
  return {};
}

void Server::Stop() {
  // The flag is true only for a positive restart time, matching the capability Start advertised.
  bgp.StopBgp(cfg.RestartTime > 0);
}

std::optional<std::vector<PeerState>> Server::PeerStates(std::stop_token ctx) {
  std::vector<PeerState> out;
  // A listing error still leaves whatever was collected.
  (void)bgp.ListPeers(ctx, [&](std::string_view address, int state) {
    out.push_back(PeerState{std::string(address), speaker::SessionStateName(state)});
  });
  // An empty collection gives nullopt, so "no neighbours listed" and "listing failed before any
  // callback" cannot be told apart.
  if (out.empty()) return std::nullopt;
  std::sort(out.begin(), out.end(),
            [](const PeerState& a, const PeerState& b) { return a.Address < b.Address; });
  return out;
}

std::vector<api::NeighbourInfo> Server::Neighbours() {
  const std::vector<speaker::NeighbourStatus> listed = bgp.ListNeighbours();
  std::vector<api::NeighbourInfo> out;
  out.reserve(listed.size());
  for (const auto& p : cfg.Peers) {
    // Each configured peer scans the whole listing, so the cost grows with peers times listed
    // neighbours.
    auto it = std::find_if(listed.begin(), listed.end(), [&](const speaker::NeighbourStatus& n) {
      return n.address == p.Address;
    });
    if (it == listed.end()) continue;
    out.push_back(ToInfo(*it));
  }
  return out;
}

util::Status Server::add(std::stop_token, const announce::Announcement& a) {
  auto path = buildPath(rtbhPaths, a);
  if (!path) return path.error();
  return bgp.AddPath(*path);
}

util::Status Server::del(std::stop_token, const announce::Announcement& a) {
  auto path = buildPath(rtbhPaths, a);
  if (!path) return path.error();
  return bgp.DeletePath(*path);
}

std::vector<util::Status> Server::applyAll(const std::vector<const announce::Announcement*>& as,
                                           bool originate) {
  // Paths are built and handed over a slice at a time: a PUT of 100,000
  // entries would otherwise hold 100,000 built paths (several small heap
  // blocks each) at once, and the process would keep that memory.
  constexpr size_t kSlice = 4096;
  std::vector<util::Status> out(as.size());
  std::vector<speaker::Path> paths;
  // Maps each built path back to its entry. For example, if entry 2 of a slice fails to build,
  // paths holds entries 0, 1 and 3, and `at` is {0, 1, 3}.
  std::vector<size_t> at;  // position in `as` of each built path
  for (size_t from = 0; from < as.size(); from += kSlice) {
    const size_t to = std::min(as.size(), from + kSlice);
    paths.clear();
    at.clear();
    for (size_t i = from; i < to; ++i) {
      auto path = buildPath(rtbhPaths, *as[i]);
      if (!path) {
        // A build error is recorded here, and the entry is never sent to the speaker.
        out[i] = path.error();
        continue;
      }
      paths.push_back(std::move(*path));
      at.push_back(i);
    }
    // Only the paths of this slice go in one call; the next iteration clears both vectors before
    // reuse.
    auto results = originate ? bgp.AddPaths(paths) : bgp.DeletePaths(paths);
    for (size_t k = 0; k < results.size(); ++k) out[at[k]] = std::move(results[k]);
  }
  return out;
}

std::vector<util::Status> Server::addAll(std::stop_token,
                                         const std::vector<const announce::Announcement*>& as) {
  return applyAll(as, true);
}

std::vector<util::Status> Server::delAll(std::stop_token,
                                         const std::vector<const announce::Announcement*>& as) {
  return applyAll(as, false);
}

api::ApplyResult Server::ApplyDesired(std::stop_token ctx,
                                      const std::vector<announce::Announcement>& desired) {
  std::lock_guard lock(mu);
  // diffApply reaches the speaker back through this object's add/del and addAll/delAll, so the
  // lock covers the whole reconciliation.
  return diffApply(ctx, *this, current, desired);
}

util::Result<api::Plan> Server::PlanDesired(const std::vector<announce::Announcement>& desired) {
  std::lock_guard lock(mu);
  // The plan points into `current` and `desired`, which stay unchanged while the lock is held and
  // the keys and IDs are copied out.
  const DiffPlan plan = planDiff(current, desired);
  api::Plan out;
  out.add.reserve(plan.AddCount());
  for (size_t i = 0; i < plan.AddCount(); ++i) {
    out.add.push_back({std::string(plan.AddKey(i)), plan.AddEntry(i).ID});
  }
  out.withdraw.reserve(plan.Withdrawals().size());
  for (const auto* e : plan.Withdrawals()) {
    out.withdraw.push_back({std::string(CurrentMap::Key(e)), current.Record(e).ID});
  }
  return out;
}

std::vector<announce::Announcement> Server::Current() {
  std::lock_guard lock(mu);
  std::vector<announce::Announcement> out;
  out.reserve(current.size());
  for (const auto* e : current.Sorted()) out.push_back(current.Record(e));
  return out;
}

std::map<std::string, int64_t> Server::CountByKind() {
  std::lock_guard lock(mu);
  // Copies the counts into a std::map, so callers get them ordered by kind name and detached from
  // the map under the lock.
  return {current.KindCounts().begin(), current.KindCounts().end()};
}

}  // namespace bgp
