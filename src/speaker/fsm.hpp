#pragma once
// One neighbour's BGP finite-state machine (RFC 4271 section 8) as a pure
// function: Step(session, event) changes the session's state and returns the
// actions the I/O shell (session.cpp) must carry out, in order. No sockets, no
// timers, no clocks: the shell owns those and turns their outcomes into events.
//
// This speaker never enters CONNECT: it waits in ACTIVE, connecting out on its
// own schedule and accepting the neighbour's connection at the same time; the
// first connection that reaches ACTIVE is used (no collision resolution).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "speaker/speaker.hpp"
#include "speaker/wire/message.hpp"

namespace speaker::fsm {

using Millis = std::chrono::milliseconds;

// Timer values of this speaker.
inline constexpr uint16_t kHoldTimeOffered = 90;  // seconds, in our OPEN
inline constexpr Millis kKeepaliveDefault{30'000};
inline constexpr Millis kOpenWait{240'000};  // OPENSENT: wait for the OPEN
inline constexpr Millis kIdleHold{5'000};    // IDLE after a session ended
inline constexpr Millis kFirstConnectMin{1'000};
inline constexpr Millis kConnectRetryMin{120'000};  // later attempts: [N, 2N)
inline constexpr Millis kConnectAttemptLimit{119'000};

enum class Timer { kConnectRetry, kHold, kKeepalive, kIdleHold };
inline constexpr int kTimerCount = 4;

// A NOTIFICATION as it goes on the wire (RFC 4271 4.5).
using Notification = wire::Notification;

// What the FSM needs of a received OPEN (decoded by the codec).
struct OpenInfo {
  uint8_t version = 4;
  uint16_t my_as = 0;
  uint16_t hold_time = 0;
  uint32_t identifier = 0;                // host order
  std::optional<uint32_t> four_octet_as;  // capability 65
  bool route_refresh = false;             // capability 2
  bool multiprotocol = false;             // any capability 1 at all
  std::vector<Family> families;           // the capability 1 entries
};

// --- events (RFC 4271 8.1 names where one exists) ---
struct ManualStart {};  // Event 1
// Event 2 (neighbour removed). `graceful`: the daemon stops to restart with
// graceful restart on, so an established session is closed without a Cease
// and the neighbour keeps the routes (RFC 4724 4.2).
struct ManualStop {
  bool graceful = false;
};
struct ConnectRetryTimer_Expires {};  // Event 9
struct HoldTimer_Expires {};          // Event 10
struct KeepaliveTimer_Expires {};     // Event 11
struct IdleHoldTimer_Expires {};      // Event 13
struct Tcp_CR_Acked {};               // Event 16: our own connection completed
struct TcpConnectionConfirmed {};     // Event 17: an accepted connection
struct TcpConnectionFails {};         // Event 18
struct BGPOpen {                      // Event 19
  OpenInfo open;
};
struct BGPHeaderErr {  // Event 21 (also any message the codec rejects)
  Notification notification;
};
struct BGPOpenMsgErr {  // Event 22
  Notification notification;
};
struct NotifMsg {};      // Event 25
struct KeepAliveMsg {};  // Event 26
struct UpdateMsg {       // Event 27; the message body after the header
  std::string body;
};
struct UpdateMsgErr {  // Event 28
  Notification notification;
};
struct RouteRefreshMsg {  // RFC 2918; the message body after the header
  std::string body;
};
struct SendQueueOverflow {};  // the neighbour stopped reading our messages

using Event = std::variant<ManualStart, ManualStop, ConnectRetryTimer_Expires, HoldTimer_Expires,
                           KeepaliveTimer_Expires, IdleHoldTimer_Expires, Tcp_CR_Acked,
                           TcpConnectionConfirmed, TcpConnectionFails, BGPOpen, BGPHeaderErr,
                           BGPOpenMsgErr, NotifMsg, KeepAliveMsg, UpdateMsg, UpdateMsgErr,
                           RouteRefreshMsg, SendQueueOverflow>;

// --- actions ---
struct SendOpen {};
struct SendKeepalive {};
struct SendNotification {
  Notification notification;
};
struct ArmTimer {
  Timer timer;
  Millis after;
};
struct StopTimer {
  Timer timer;
};
struct StartConnecting {
  Millis limit;  // give up the attempt after this long
};
struct StopConnecting {};
struct TakeConnection {};    // use the offered connection (TTL 1 on eBGP)
struct RejectConnection {};  // close the offered connection without a message
struct CloseConnection {};   // close the session's connection (after queued output)
struct SessionUp {};
struct SessionDown {
  std::string reason;
};
// Hand the message to the RIB; the body lives as long as the event.
struct ProcessUpdate {
  wire::Bytes body;
};
struct ProcessRouteRefresh {
  wire::Bytes body;
};

using Action =
    std::variant<SendOpen, SendKeepalive, SendNotification, ArmTimer, StopTimer, StartConnecting,
                 StopConnecting, TakeConnection, RejectConnection, CloseConnection, SessionUp,
                 SessionDown, ProcessUpdate, ProcessRouteRefresh>;

// Settings of one neighbour as far as the FSM needs them.
struct Config {
  uint32_t local_as = 0;
  uint32_t local_id = 0;  // host order
  uint32_t peer_as = 0;
  std::vector<Family> families;  // configured, in order
  bool ibgp() const { return local_as == peer_as; }
};

// What the two OPENs agreed on; valid from OPENCONFIRM on.
struct Negotiated {
  uint16_t hold_time = 0;  // seconds; 0 = no hold timer, no keepalives
  Millis keepalive{0};
  uint32_t peer_id = 0;
  bool four_octet_as = false;
  bool route_refresh = false;  // the neighbour announced Route Refresh
  std::vector<Family> families;
};

struct SessionFsm {
  SessionState state = SessionState::kIdle;
  Config config;
  Negotiated negotiated;
  bool stopped = false;  // ManualStop seen: never leaves IDLE again
  // Draws a whole number of milliseconds uniformly from [lo, hi); tests may
  // replace it. Empty: a default random generator is used.
  std::function<int64_t(int64_t lo, int64_t hi)> draw;
};

std::vector<Action> Step(SessionFsm& s, const Event& e);

// The checks of a received OPEN in order (version, identifier 0, own
// identifier on iBGP, peer AS, hold time); the first failure decides.
std::optional<Notification> CheckOpen(const Config& c, const OpenInfo& o);
// Hold time, keepalive interval, families and options agreed with the OPEN.
Negotiated Negotiate(const Config& c, const OpenInfo& o);

std::string StateName(SessionState s);

}  // namespace speaker::fsm
