/*
 * One neighbour's BGP session: fsm::Step decides what happens, and Session carries out the actions
 * on timers, the connector, the Connection and the RIB. Every input becomes an fsm::Event that
 * goes through Dispatch: start and stop, an offered or connected socket, a timer expiry, a
 * received message, a closed transport. On reaching ESTABLISHED, SessionUp registers the neighbour
 * with the RIB and lets the connection pull its UPDATEs from Rib::Produce. SessionDown removes it
 * again. Sent counters are taken per connection and settled into sent_ when the connection goes,
 * so reports add both.
 */
#include "speaker/session.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "speaker/heap_trim.hpp"
#include "speaker/log.hpp"
#include "speaker/rib.hpp"
#include "speaker/wire/open.hpp"

namespace speaker {
namespace {

// Only the identity, peer AS and families are set; the other fsm settings keep their defaults.
fsm::Config FsmConfig(const SessionContext& ctx, const NeighborSettings& n) {
  fsm::Config c;
  c.local_as = ctx.local_as;
  c.local_id = ctx.router_id;
  c.peer_as = n.peer_as;
  c.families = n.families;
  return c;
}

// Reduces the OPEN's capabilities to the flags and family list the fsm negotiates with.
fsm::OpenInfo ToOpenInfo(const wire::Open& o) {
  fsm::OpenInfo i;
  i.version = o.version;
  i.my_as = o.my_as;
  i.hold_time = o.hold_time;
  i.identifier = o.bgp_id;
  i.four_octet_as = wire::FourOctetAs(o);
  i.route_refresh = wire::HasRouteRefresh(o);
  i.multiprotocol = wire::HasMultiprotocol(o);
  for (const wire::Family& f : wire::MultiprotocolFamilies(o))
    i.families.push_back({f.afi, f.safi});
  return i;
}

bool HasFamily(const fsm::Negotiated& n, uint16_t afi, uint8_t safi) {
  for (const Family& f : n.families) {
    if (f.afi == afi && f.safi == safi) return true;
  }
  return false;
}

fsm::Event TimerEvent(fsm::Timer t) {
  switch (t) {
    case fsm::Timer::kConnectRetry:
      return fsm::ConnectRetryTimer_Expires{};
    case fsm::Timer::kHold:
      return fsm::HoldTimer_Expires{};
    case fsm::Timer::kKeepalive:
      return fsm::KeepaliveTimer_Expires{};
    case fsm::Timer::kIdleHold:
      return fsm::IdleHoldTimer_Expires{};
  }
  // A value outside the four enumerators ends up as the idle-hold expiry.
  return fsm::IdleHoldTimer_Expires{};
}

// Lets std::visit in Execute take one lambda per action alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

Session::Session(SessionContext& ctx, NeighborSettings settings, netaddr::Addr remote, uint64_t id)
    : ctx_(ctx),
      settings_(std::move(settings)),
      remote_(std::move(remote)),
      id_(id),
      timers_{asio::steady_timer(ctx.io), asio::steady_timer(ctx.io), asio::steady_timer(ctx.io),
              asio::steady_timer(ctx.io)} {
  // The four timers are indexed by the fsm::Timer value, as ArmTimer and CancelTimer cast it.
  fsm_.config = FsmConfig(ctx_, settings_);
}

Session::~Session() {
  // Timer handlers hold only a weak pointer, so a cancelled or late wait finds no session and
  // returns.
  for (auto& t : timers_) t.cancel();
  if (connector_) connector_->Cancel();
  if (conn_) conn_->CloseAfterFlush(nullptr);
}

void Session::Start() {
  Dispatch(fsm::ManualStart{});
}

void Session::Stop(std::shared_ptr<void> keep, bool graceful) {
  // `keep` is held only while the stop is dispatched: CloseConnection hands it to CloseAfterFlush,
  // and it is released here afterwards.
  keep_ = std::move(keep);
  Dispatch(fsm::ManualStop{graceful});
  keep_.reset();
}

void Session::Offer(Socket&& s) {
  // The socket waits in offered_ until the fsm answers with TakeConnection or RejectConnection.
  offered_.emplace(std::move(s));
  Dispatch(fsm::TcpConnectionConfirmed{});
}

// Events raised while another is being handled (an UPDATE error found while
// the UPDATE is handled, say) wait their turn, so every Step sees the state its predecessor left.
void Session::Dispatch(fsm::Event e) {
  queued_.push_back(std::move(e));
  if (dispatching_) return;
  dispatching_ = true;
  auto self = shared_from_this();  // an action may drop the last other owner
  while (!queued_.empty()) {
    fsm::Event next = std::move(queued_.front());
    queued_.pop_front();
    // A hold expiry is logged only from OpenSent on, where it means a silent neighbour.
    if (std::holds_alternative<fsm::HoldTimer_Expires>(next) &&
        fsm_.state >= SessionState::kOpenSent) {
      log::Warn("hold timer expired",
                {{"address", settings_.address}, {"state", fsm::StateName(fsm_.state)}});
    }
    // SendNotification logs this, the state in which the event arrived, not one an earlier action
    // already left.
    state_before_ = fsm_.state;
    for (const fsm::Action& a : fsm::Step(fsm_, next)) Execute(a);
    if (fsm_.state != state_before_) since_ = std::chrono::system_clock::now();
  }
  dispatching_ = false;
}

void Session::Execute(const fsm::Action& a) {
  std::visit(Overload{
                 [&](const fsm::SendOpen&) {
                   if (conn_) conn_->Send(OwnOpen());
                 },
                 [&](const fsm::SendKeepalive&) {
                   if (conn_) conn_->Send(wire::EncodeKeepalive());
                 },
                 [&](const fsm::SendNotification& n) { SendNotification(n.notification); },
                 [&](const fsm::ArmTimer& t) { ArmTimer(t.timer, t.after); },
                 [&](const fsm::StopTimer& t) { CancelTimer(t.timer); },
                 [&](const fsm::StartConnecting& c) { StartConnecting(c.limit); },
                 [&](const fsm::StopConnecting&) { StopConnecting(); },
                 [&](const fsm::TakeConnection&) { TakeConnection(); },
                 [&](const fsm::RejectConnection&) { RejectConnection(); },
                 [&](const fsm::CloseConnection&) { CloseConnection(); },
                 [&](const fsm::SessionUp&) { SessionUp(); },
                 [&](const fsm::SessionDown& d) { SessionDown(d.reason); },
                 [&](const fsm::ProcessUpdate& u) { ProcessUpdate(u.body); },
                 [&](const fsm::ProcessRouteRefresh& r) { ProcessRouteRefresh(r.body); },
             },
             a);
}

// A generation number per timer discards an expiry that was already queued
// when the timer was re-armed or stopped.
void Session::ArmTimer(fsm::Timer t, fsm::Millis after) {
  const auto i = static_cast<size_t>(t);
  // Example: arming gives generation 4; a wait from generation 3 whose handler was already queued
  // compares 3 with 4 and does nothing.
  const uint64_t gen = ++timer_gen_[i];
  timers_[i].expires_after(after);
  std::weak_ptr<Session> weak = weak_from_this();
  timers_[i].async_wait([weak, t, i, gen](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->timer_gen_[i] != gen) return;
    self->Dispatch(TimerEvent(t));
  });
}

void Session::CancelTimer(fsm::Timer t) {
  const auto i = static_cast<size_t>(t);
  // The generation bump also discards an expiry whose handler was queued with success before the
  // cancel took effect.
  ++timer_gen_[i];
  timers_[i].cancel();
}

void Session::StartConnecting(fsm::Millis limit) {
  // At most one connection attempt runs; a new one replaces the old.
  StopConnecting();
  ConnectRequest r;
  r.remote = remote_;
  r.local_address = settings_.local_address;
  r.ebgp = !fsm_.config.ibgp();
  r.md5_key = settings_.password;
  r.limit = limit;
  std::weak_ptr<Session> weak = weak_from_this();
  connector_ = Connector::Start(ctx_.io, r, [weak](std::optional<Socket> s) {
    auto self = weak.lock();
    if (!self) return;
    // The error text is read before connector_ is reset.
    if (!s) self->NoteError("connect: " + self->connector_->error());
    self->connector_.reset();
    if (!s) {
      self->Dispatch(fsm::TcpConnectionFails{});
      return;
    }
    // A connected socket takes the same path as an accepted one: it is parked in offered_ until
    // the fsm says TakeConnection.
    self->offered_.emplace(std::move(*s));
    self->Dispatch(fsm::Tcp_CR_Acked{});
  });
}

void Session::StopConnecting() {
  if (!connector_) return;
  connector_->Cancel();
  connector_.reset();
}

void Session::TakeConnection() {
  if (!offered_) return;
  // An accepted eBGP connection gets TTL 1 now; our own had it from the start.
  if (!fsm_.config.ibgp()) {
    // A TTL that cannot be set is only logged; the connection is taken anyway.
    if (auto ec = SetTtl(*offered_, 1)) {
      log::Warn("cannot set TTL", {{"address", settings_.address}, {"error", ec.message()}});
    }
  }
  conn_ = std::make_shared<Connection>(std::move(*offered_));
  offered_.reset();
  // After each burst of writes the connection asks the trimmer to run.
  if (ctx_.trimmer) conn_->SetAfterBurst([t = ctx_.trimmer] { t->Request(); });
  conn_->Start(this);
}

void Session::RejectConnection() {
  if (!offered_) return;
  boost::system::error_code ec;
  offered_->close(ec);
  offered_.reset();
}

void Session::SendNotification(const wire::Notification& n) {
  // Sent with SendFinal, so nothing queued after it goes out.
  log::Warn("sent notification", {{"address", settings_.address},
                                  {"code", std::to_string(n.code)},
                                  {"subcode", std::to_string(n.subcode)},
                                  {"state", fsm::StateName(state_before_)}});
  NoteError(fmt::format("notification sent {}/{}", n.code, n.subcode));
  if (conn_) conn_->SendFinal(wire::EncodeNotification(n));
}

void Session::CloseConnection() {
  if (!conn_) return;
  // The connection's counts are folded into sent_ before conn_ is dropped, or they would be lost.
  SettleSent();
  conn_->CloseAfterFlush(keep_);
  conn_.reset();
}

void Session::SessionUp() {
  const fsm::Negotiated& n = fsm_.negotiated;
  log::Info("session up", {{"address", settings_.address},
                           {"hold_time", std::to_string(n.hold_time)},
                           {"peer_as", std::to_string(settings_.peer_as)}});
  // Without a RIB or a connection the neighbour is not registered, and up_ stays false so
  // SessionDown makes no PeerDown.
  if (!ctx_.rib || !conn_) return;
  PeerSession ps;
  ps.id = id_;
  ps.address = settings_.address;
  ps.local_as = ctx_.local_as;
  ps.peer_as = settings_.peer_as;
  ps.ibgp = fsm_.config.ibgp();
  ps.four_octet_as = n.four_octet_as;
  // AFI 1 with SAFI 1 is IPv4 unicast; SAFI 133 is IPv4 flowspec.
  ps.ipv4_unicast = HasFamily(n, 1, 1);
  ps.ipv4_flowspec = HasFamily(n, 1, 133);
  ps.route_refresh = n.route_refresh;
  // End-of-RIB markers are sent only when a restart time is configured.
  ps.end_of_rib = ctx_.restart_time > 0;
  ps.peer_router_id = n.peer_id;
  ps.local_address = conn_->local().Unmap();
  // Both are posted: nothing that the RIB tells a session runs inside the RIB.
  std::weak_ptr<Connection> weak_conn = conn_;
  // The connection is held weakly: once it is gone, the posted pull does nothing.
  ps.wake = [io = &ctx_.io, weak_conn] {
    asio::post(*io, [weak_conn] {
      if (auto c = weak_conn.lock()) c->Pull();
    });
  };
  // Overflow posted under an earlier up period is dropped. Example: posted while up_count_ is 2,
  // then down and up again; the check sees 3 and does nothing.
  const uint64_t incarnation = ++up_count_;
  std::weak_ptr<Session> weak_self = weak_from_this();
  ps.overflow = [io = &ctx_.io, weak_self, incarnation] {
    asio::post(*io, [weak_self, incarnation] {
      auto self = weak_self.lock();
      if (self && self->up_ && self->up_count_ == incarnation) {
        self->Dispatch(fsm::SendQueueOverflow{});
      }
    });
  };
  up_ = true;
  sent_ = {};
  received_ = 0;
  // The count starts from the connection's current total, so the OPEN and KEEPALIVEs before
  // ESTABLISHED are not counted as sent.
  counted_from_ = conn_->written();
  counting_ = true;
  // PeerUp queues the initial tables; only then is the connection given a source that pulls from
  // Produce by id.
  ctx_.rib->PeerUp(ps);
  Rib* rib = ctx_.rib;
  conn_->SetSource([rib, id = id_](std::string& out, size_t budget, uint64_t& own) {
    return rib->Produce(id, out, budget, &own);
  });
}

void Session::SessionDown(const std::string& reason) {
  log::Info("session down", {{"address", settings_.address}, {"reason", reason}});
  SettleSent();
  // PeerDown runs only when SessionUp registered the neighbour.
  if (up_ && ctx_.rib) {
    ctx_.rib->PeerDown(id_);
    // Its learned routes and pending output are gone.
    if (ctx_.trimmer) ctx_.trimmer->Request();
  }
  up_ = false;
}

void Session::NoteError(std::string what) {
  last_error_ = std::move(what);
  last_error_time_ = std::chrono::system_clock::now();
}

Connection::Written Session::SentSoFar() const {
  // sent_ holds earlier connections' totals; the live connection adds what it wrote since
  // counted_from_. Example: sent_ 10, counted_from_ 3, written 8 gives 15.
  Connection::Written w = sent_;
  if (counting_ && conn_) {
    w.messages += conn_->written().messages - counted_from_.messages;
    w.own_paths += conn_->written().own_paths - counted_from_.own_paths;
  }
  return w;
}

void Session::SettleSent() {
  sent_ = SentSoFar();
  // counting_ stops the same connection's count from being added a second time.
  counting_ = false;
}

void Session::Report(NeighbourStatus& out) const {
  out.last_error = last_error_;
  out.last_error_time = last_error_time_;
  const Connection::Written sent = SentSoFar();
  out.messages_sent = sent.messages;
  out.own_paths_sent = sent.own_paths;
  out.messages_received = received_;
  // Hold time and families are reported only while ESTABLISHED, and pending output only while
  // registered with the RIB.
  if (fsm_.state == SessionState::kEstablished) {
    out.hold_time = fsm_.negotiated.hold_time;
    out.families = fsm_.negotiated.families;
  }
  if (up_ && ctx_.rib) out.pending = ctx_.rib->Pending(id_);
}

void Session::ProcessUpdate(wire::Bytes body) {
  if (!ctx_.rib) return;
  // The RIB's NOTIFICATION goes back through Dispatch, so it is handled after the current UPDATE
  // event.
  if (auto n = ctx_.rib->OnUpdate(id_, body)) {
    Dispatch(fsm::UpdateMsgErr{std::move(*n)});
  }
}

void Session::ProcessRouteRefresh(wire::Bytes body) {
  auto rr = wire::DecodeRouteRefresh(body);
  if (!rr.ok()) {
    Dispatch(fsm::BGPHeaderErr{rr.error()});
    return;
  }
  const fsm::Negotiated& n = fsm_.negotiated;
  // A refresh without the capability, or for a family not negotiated, is logged and ignored
  // instead of resetting the session.
  if (!n.route_refresh || !HasFamily(n, rr->afi, rr->safi)) {
    log::Warn("ignored route refresh", {{"address", settings_.address},
                                        {"afi", std::to_string(rr->afi)},
                                        {"safi", std::to_string(rr->safi)}});
    return;
  }
  if (ctx_.rib) ctx_.rib->OnRouteRefresh(id_, rr->afi, rr->safi);
}

std::string Session::OwnOpen() const {
  wire::OwnOpenParams p;
  p.local_as = ctx_.local_as;
  p.router_id = ctx_.router_id;
  p.hold_time = fsm::kHoldTimeOffered;
  p.host_name = ctx_.host_name;
  p.ibgp = fsm_.config.ibgp();
  p.software_version = ctx_.software_version;
  if (ctx_.restart_time > 0) {
    // Until this neighbour's first session of the process is up, the OPEN
    // tells whether the daemon restarted with its set (Restart State and
    // Forwarding State); after that, a new session follows a reset while
    // the set stayed in memory, so its forwarding state was preserved.
    const bool first = up_count_ == 0;
    wire::GracefulRestart gr;
    gr.restart_state = first && ctx_.restarted;
    gr.restart_time = ctx_.restart_time;
    for (const Family& f : settings_.families) gr.families.push_back({f.afi, f.safi});
    // First session without a restart: both flags false. First session after a restart: both true.
    // Any later session: restart state false, forwarding state true.
    gr.forwarding_state = !first || ctx_.restarted;
    p.graceful_restart = gr;
  }
  return wire::EncodeOpen(wire::BuildOwnOpen(p));
}

void Session::OnMessage(uint8_t type, wire::Bytes body) {
  // received_ counts only messages that arrive in ESTABLISHED.
  if (fsm_.state == SessionState::kEstablished) ++received_;
  switch (static_cast<wire::MessageType>(type)) {
    case wire::MessageType::kOpen: {
      auto o = wire::DecodeOpen(body);
      if (o.ok()) {
        Dispatch(fsm::BGPOpen{ToOpenInfo(o.value())});
      } else {
        Dispatch(fsm::BGPOpenMsgErr{o.error()});
      }
      break;
    }
    case wire::MessageType::kUpdate:
      // The body is copied into the event because Dispatch may queue the event beyond this call.
      Dispatch(fsm::UpdateMsg{std::string(wire::AsText(body))});
      break;
    case wire::MessageType::kNotification: {
      // Framing guarantees the code and subcode octets.
      log::Info("received notification", {{"address", settings_.address},
                                          {"code", std::to_string(body[0])},
                                          {"subcode", std::to_string(body[1])}});
      NoteError(fmt::format("notification received {}/{}", body[0], body[1]));
      Dispatch(fsm::NotifMsg{});
      break;
    }
    case wire::MessageType::kKeepalive:
      Dispatch(fsm::KeepAliveMsg{});
      break;
    case wire::MessageType::kRouteRefresh:
      Dispatch(fsm::RouteRefreshMsg{std::string(wire::AsText(body))});
      break;
  }
}

void Session::OnFrameError(const wire::Notification& n) {
  Dispatch(fsm::BGPHeaderErr{n});
}
void Session::OnTransportClosed() {
  // The connection's error, if any, is recorded before the fsm sees the failure.
  if (conn_ && !conn_->error().empty()) NoteError(conn_->error());
  Dispatch(fsm::TcpConnectionFails{});
}
bool Session::MayRead() {
  // A neighbour that took nothing for this long is not waited for.
  constexpr std::chrono::seconds kStalled{5};
  // Reading always proceeds without a RIB or before the session is up. Otherwise the RIB decides,
  // ignoring neighbours stalled for 5 seconds.
  return !ctx_.rib || !up_ ||
         ctx_.rib->InputMayProceed(ctx_.read_high_water, std::chrono::steady_clock::now(),
                                   kStalled);
}

}  // namespace speaker
