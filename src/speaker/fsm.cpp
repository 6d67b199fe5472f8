/*
 * Drives one BGP session's state by visiting each event with Stepper, which reads and changes
 * SessionFsm and returns actions in the order the shell must perform them. Entry actions of a
 * state live only in Enter, and every teardown of a connected session goes through Drop, so
 * NOTIFICATION, close, SessionDown and the IDLE timers always come in the same order. CheckOpen
 * and Negotiate judge a received OPEN and fix hold time, keepalive and families before OPENCONFIRM
 * is entered. Connect retries and the first attempt are spread by a random jitter that tests can
 * replace through SessionFsm::draw.
 */
#include "speaker/fsm.hpp"

#include <algorithm>
#include <random>

namespace speaker::fsm {
namespace {

// NOTIFICATION codes (RFC 4271 4.5, RFC 4486).
constexpr uint8_t kOpenMessageError = 2;
constexpr uint8_t kHoldTimerExpired = 4;
constexpr uint8_t kFsmError = 5;
constexpr uint8_t kCease = 6;
constexpr uint8_t kCeasePeerDeconfigured = 3;
constexpr uint8_t kCeaseOutOfResources = 8;

// AFI 1, SAFI 1; assumed to be the peer's only family when its OPEN has no multiprotocol
// capability.
const Family kIPv4Unicast{1, 1};

int64_t DefaultDraw(int64_t lo, int64_t hi) {
  // One generator per thread, seeded once; hi - 1 because uniform_int_distribution includes its
  // upper bound, giving [lo, hi).
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(lo, hi - 1)(rng);
}

// Draws from [base, 2*base); for example, kConnectRetryMin of 120000 ms gives 120000 to 239999 ms.
Millis Jitter(SessionFsm& s, Millis base) {
  const int64_t lo = base.count();
  return Millis(s.draw ? s.draw(lo, 2 * lo) : DefaultDraw(lo, 2 * lo));
}

using Actions = std::vector<Action>;

void StopAllTimers(Actions& out) {
  for (Timer t : {Timer::kConnectRetry, Timer::kHold, Timer::kKeepalive, Timer::kIdleHold}) {
    out.push_back(StopTimer{t});
  }
}

// Entry actions of each state, in one place; transitions only name the state.
void Enter(SessionFsm& s, SessionState next, Actions& out) {
  // The state is set first and actions are only appended, so anything the caller pushed earlier
  // (for example TakeConnection and SendOpen) comes before the entry actions.
  s.state = next;
  switch (next) {
    case SessionState::kIdle:
      StopAllTimers(out);
      out.push_back(StopConnecting{});
      // A stopped session arms no idle-hold timer, so nothing ever moves it back to ACTIVE.
      if (!s.stopped) out.push_back(ArmTimer{Timer::kIdleHold, kIdleHold});
      break;
    case SessionState::kActive:
      out.push_back(ArmTimer{Timer::kConnectRetry, Jitter(s, kFirstConnectMin)});
      break;
    case SessionState::kOpenSent:
      out.push_back(StopTimer{Timer::kConnectRetry});
      out.push_back(StopConnecting{});
      out.push_back(ArmTimer{Timer::kHold, kOpenWait});
      break;
    case SessionState::kOpenConfirm:
      // A hold time of 0 means neither a hold timer nor keepalives; otherwise, for example, 90 s
      // arms the hold timer at 90000 ms.
      if (s.negotiated.hold_time == 0) {
        out.push_back(StopTimer{Timer::kHold});
      } else {
        out.push_back(ArmTimer{Timer::kHold, Millis(s.negotiated.hold_time * 1000)});
        out.push_back(ArmTimer{Timer::kKeepalive, s.negotiated.keepalive});
      }
      break;
    case SessionState::kEstablished:
      break;
    default:
      break;
  }
}

// Called on each KEEPALIVE, UPDATE and ROUTE-REFRESH received; with hold time 0 there is no timer
// to restart.
void RestartHold(const SessionFsm& s, Actions& out) {
  if (s.negotiated.hold_time != 0) {
    out.push_back(ArmTimer{Timer::kHold, Millis(s.negotiated.hold_time * 1000)});
  }
}

// Any way a connected session ends: optional NOTIFICATION, close, IDLE.
Actions Drop(SessionFsm& s, std::optional<Notification> n, std::string reason) {
  Actions out;
  // Read before Enter changes the state, so SessionDown follows only a SessionUp and never a
  // session that failed during OPEN exchange.
  const bool was_up = s.state == SessionState::kEstablished;
  // The NOTIFICATION is queued before CloseConnection so it is written before the connection
  // closes.
  if (n) out.push_back(SendNotification{std::move(*n)});
  out.push_back(CloseConnection{});
  if (was_up) out.push_back(SessionDown{std::move(reason)});
  Enter(s, SessionState::kIdle, out);
  return out;
}

bool Connected(SessionState st) {
  return st == SessionState::kOpenSent || st == SessionState::kOpenConfirm ||
         st == SessionState::kEstablished;
}

Notification FsmError() {
  return Notification{kFsmError, 0, {}};
}

struct Stepper {
  SessionFsm& s;

  Actions operator()(const ManualStart&) {
    Actions out;
    if (s.state == SessionState::kIdle && !s.stopped) Enter(s, SessionState::kActive, out);
    return out;
  }
  Actions operator()(const ManualStop& e) {
    // Set before any Enter(kIdle), so the IDLE entered here arms no idle-hold timer.
    s.stopped = true;
    if (s.state == SessionState::kEstablished) {
      if (e.graceful) return Drop(s, std::nullopt, "restarting");
      return Drop(s, Notification{kCease, kCeasePeerDeconfigured, {}}, "peer de-configured");
    }
    Actions out;
    // Before ESTABLISHED the connection is closed without a NOTIFICATION and no SessionDown is
    // reported.
    if (Connected(s.state)) out.push_back(CloseConnection{});
    Enter(s, SessionState::kIdle, out);
    return out;
  }
  Actions operator()(const ConnectRetryTimer_Expires&) {
    if (s.state != SessionState::kActive) return {};
    // The 119 s attempt limit is below the shortest retry interval of 120 s, and the timer re-arms
    // on each expiry while in ACTIVE.
    return {StartConnecting{kConnectAttemptLimit},
            ArmTimer{Timer::kConnectRetry, Jitter(s, kConnectRetryMin)}};
  }
  Actions operator()(const IdleHoldTimer_Expires&) {
    Actions out;
    if (s.state == SessionState::kIdle && !s.stopped) Enter(s, SessionState::kActive, out);
    return out;
  }
  Actions operator()(const HoldTimer_Expires&) {
    if (!Connected(s.state)) return {};
    return Drop(s, Notification{kHoldTimerExpired, 0, {}}, "hold timer expired");
  }
  Actions operator()(const KeepaliveTimer_Expires&) {
    if (s.state != SessionState::kOpenConfirm && s.state != SessionState::kEstablished) return {};
    // A keepalive of zero happens only when the negotiated hold time is 0.
    if (s.negotiated.keepalive.count() == 0) return {};
    return {SendKeepalive{}, ArmTimer{Timer::kKeepalive, s.negotiated.keepalive}};
  }
  Actions Offered() {
    // Only ACTIVE takes a connection; whichever of the outgoing or accepted connections arrives
    // first wins, and the other is rejected later.
    if (s.state != SessionState::kActive) return {RejectConnection{}};
    Actions out{TakeConnection{}, SendOpen{}};
    Enter(s, SessionState::kOpenSent, out);
    return out;
  }
  Actions operator()(const Tcp_CR_Acked&) { return Offered(); }
  Actions operator()(const TcpConnectionConfirmed&) { return Offered(); }
  Actions operator()(const TcpConnectionFails&) {
    if (!Connected(s.state)) return {};  // an attempt in ACTIVE failed: wait for the next
    return Drop(s, std::nullopt, "connection closed");
  }
  Actions operator()(const BGPOpen& e) {
    if (!Connected(s.state)) return {};
    // An OPEN in OPENCONFIRM or ESTABLISHED is an FSM error.
    if (s.state != SessionState::kOpenSent) return Drop(s, FsmError(), "unexpected OPEN");
    if (auto n = CheckOpen(s.config, e.open)) return Drop(s, std::move(n), "bad OPEN");
    // Must precede Enter(kOpenConfirm), which reads the negotiated hold time and keepalive to arm
    // the timers.
    s.negotiated = Negotiate(s.config, e.open);
    Actions out{SendKeepalive{}};
    Enter(s, SessionState::kOpenConfirm, out);
    return out;
  }
  Actions operator()(const BGPHeaderErr& e) {
    if (!Connected(s.state)) return {};
    return Drop(s, e.notification, "malformed message");
  }
  Actions operator()(const BGPOpenMsgErr& e) {
    if (!Connected(s.state)) return {};
    return Drop(s, e.notification, "malformed OPEN");
  }
  Actions operator()(const NotifMsg&) {
    if (!Connected(s.state)) return {};
    return Drop(s, std::nullopt, "notification received");
  }
  Actions operator()(const KeepAliveMsg&) {
    if (!Connected(s.state)) return {};
    if (s.state == SessionState::kOpenSent) return Drop(s, FsmError(), "unexpected KEEPALIVE");
    Actions out;
    RestartHold(s, out);
    if (s.state == SessionState::kOpenConfirm) {
      // SessionUp precedes the entry into ESTABLISHED; later KEEPALIVEs there only restart the
      // hold timer.
      out.push_back(SessionUp{});
      Enter(s, SessionState::kEstablished, out);
    }
    return out;
  }
  Actions operator()(const UpdateMsg& e) {
    if (!Connected(s.state)) return {};
    if (s.state != SessionState::kEstablished) return Drop(s, FsmError(), "unexpected UPDATE");
    Actions out;
    RestartHold(s, out);
    // The body is passed as a byte view of the event's string, so it is valid only while the event
    // lives.
    out.push_back(ProcessUpdate{wire::AsBytes(e.body)});
    return out;
  }
  Actions operator()(const UpdateMsgErr& e) {
    if (!Connected(s.state)) return {};
    return Drop(s, e.notification, "malformed UPDATE");
  }
  Actions operator()(const RouteRefreshMsg& e) {
    if (!Connected(s.state)) return {};
    if (s.state != SessionState::kEstablished) {
      return Drop(s, FsmError(), "unexpected ROUTE-REFRESH");
    }
    Actions out;
    RestartHold(s, out);
    out.push_back(ProcessRouteRefresh{wire::AsBytes(e.body)});
    return out;
  }
  Actions operator()(const SendQueueOverflow&) {
    if (!Connected(s.state)) return {};
    return Drop(s, Notification{kCease, kCeaseOutOfResources, {}}, "send queue full");
  }
};

}  // namespace

std::vector<Action> Step(SessionFsm& s, const Event& e) {
  return std::visit(Stepper{s}, e);
}

std::optional<Notification> CheckOpen(const Config& c, const OpenInfo& o) {
  if (o.version != 4) {
    // Subcode 1 (unsupported version); the data is the supported version, 4, as two octets.
    return Notification{kOpenMessageError, 1, std::string{'\0', '\4'}};
  }
  // A four-octet AS capability replaces the two-octet My AS field.
  const uint32_t peer_as = o.four_octet_as ? *o.four_octet_as : o.my_as;
  if (o.identifier == 0) return Notification{kOpenMessageError, 3, {}};
  // A peer claiming both our AS and our identifier is rejected with bad BGP identifier as well.
  if (peer_as == c.local_as && o.identifier == c.local_id) {
    return Notification{kOpenMessageError, 3, {}};
  }
  if (peer_as != c.peer_as) return Notification{kOpenMessageError, 2, {}};
  // Hold times of 1 and 2 s are unacceptable (subcode 6); 0 and 3 or more pass.
  if (o.hold_time == 1 || o.hold_time == 2) return Notification{kOpenMessageError, 6, {}};
  return std::nullopt;
}

Negotiated Negotiate(const Config& c, const OpenInfo& o) {
  Negotiated n;
  // The lower of ours (90) and theirs: a peer offering 180 gets 90 s and the 30 s default
  // keepalive, one offering 60 gets 60 s and a 20000 ms keepalive, and one offering 0 gets
  // neither.
  n.hold_time = std::min(kHoldTimeOffered, o.hold_time);
  if (n.hold_time == 0) {
    n.keepalive = Millis(0);
  } else if (o.hold_time < kHoldTimeOffered) {
    n.keepalive = Millis(n.hold_time * 1000 / 3);
  } else {
    n.keepalive = kKeepaliveDefault;
  }
  n.peer_id = o.identifier;
  n.four_octet_as = o.four_octet_as.has_value();
  n.route_refresh = o.route_refresh;
  const std::vector<Family> theirs =
      o.multiprotocol ? o.families : std::vector<Family>{kIPv4Unicast};
  // The result keeps the configured order and holds only families both sides listed.
  for (const Family& f : c.families) {
    if (std::find(theirs.begin(), theirs.end(), f) != theirs.end()) n.families.push_back(f);
  }
  return n;
}

std::string StateName(SessionState s) {
  return SessionStateName(static_cast<int>(s));
}

}  // namespace speaker::fsm
