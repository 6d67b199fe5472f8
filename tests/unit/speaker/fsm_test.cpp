// The neighbour state machine driven by events alone: no sockets, no timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speaker/fsm.hpp"

namespace speaker::fsm {
namespace {

using S = SessionState;

// Actions as short texts, so a table row reads like the RFC's action lists.
std::string Describe(const Action& a) {
  // Drives the session state machine one event at a time through Step and checks both the state
  // reached and the actions returned, rendered by Describe as short strings. At builds a fresh
  // SessionFsm at a chosen state by replaying ManualStart, Tcp_CR_Acked, a good OPEN and a
  // KEEPALIVE, with a draw that returns the lower bound so armed durations are fixed. The
  // Transitions table applies one event per row. Further tests cover a stopped session, random
  // connect delays, the order of CheckOpen's checks, hold and keepalive negotiation, and family
  // selection; each builds its own SessionFsm.
  struct V {
    std::string operator()(const SendOpen&) { return "SendOpen"; }
    std::string operator()(const SendKeepalive&) { return "SendKeepalive"; }
    std::string operator()(const SendNotification& n) {
      return "Notify " + std::to_string(n.notification.code) + "/" +
             std::to_string(n.notification.subcode);
    }
    std::string operator()(const ArmTimer& t) {
      return "Arm " + Name(t.timer) + " " + std::to_string(t.after.count());
    }
    std::string operator()(const StopTimer& t) { return "Stop " + Name(t.timer); }
    std::string operator()(const StartConnecting& c) {
      return "Connect " + std::to_string(c.limit.count());
    }
    std::string operator()(const StopConnecting&) { return "StopConnecting"; }
    std::string operator()(const TakeConnection&) { return "Take"; }
    std::string operator()(const RejectConnection&) { return "Reject"; }
    std::string operator()(const CloseConnection&) { return "Close"; }
    std::string operator()(const SessionUp&) { return "Up"; }
    std::string operator()(const SessionDown& d) { return "Down " + d.reason; }
    std::string operator()(const ProcessUpdate&) { return "Update"; }
    std::string operator()(const ProcessRouteRefresh&) { return "RouteRefresh"; }
    // The "?" fallback is reached only by a value outside the four enumerators, since every case
    // returns.
    static std::string Name(Timer t) {
      switch (t) {
        case Timer::kConnectRetry:
          return "ConnectRetry";
        case Timer::kHold:
          return "Hold";
        case Timer::kKeepalive:
          return "Keepalive";
        case Timer::kIdleHold:
          return "IdleHold";
      }
      return "?";
    }
  };
  // std::visit calls the overload for whichever alternative a holds; an Action alternative with no
  // overload here makes this fail to compile.
  return std::visit(V{}, a);
}

// Order is kept, because rows compare the whole sequence, not a set.
std::vector<std::string> Describe(const std::vector<Action>& as) {
  std::vector<std::string> out;
  for (const Action& a : as) out.push_back(Describe(a));
  return out;
}

constexpr uint32_t kLocalAs = 64500;
constexpr uint32_t kPeerAs = 64501;
// Differs from GoodOpen's identifier 0x0A000002, so the own-identifier check fires only in cases
// that copy this value into the OPEN.
constexpr uint32_t kLocalId = 0x0A000001;

// A correct peer's OPEN: version 4, AS and 4-octet capability both kPeerAs, hold 90 s, and the
// same two families as the local config, so CheckOpen accepts it unchanged, as the "Good" case
// shows.
OpenInfo GoodOpen() {
  OpenInfo o;
  o.version = 4;
  o.my_as = kPeerAs;
  o.hold_time = 90;
  o.identifier = 0x0A000002;
  o.four_octet_as = kPeerAs;
  o.route_refresh = true;
  o.multiprotocol = true;
  o.families = {{1, 1}, {1, 133}};
  return o;
}

// A session brought to `st` along the ordinary path; the draw is the lower
// bound, so armed durations are predictable.
SessionFsm At(S st) {
  SessionFsm s;
  s.config = Config{kLocalAs, kLocalId, kPeerAs, {{1, 1}, {1, 133}}};
  // draw is asked for a value in [lo, hi). Returning lo makes rows see ConnectRetry at 1000 ms,
  // the connect retry at 120000 ms and IdleHold at 5000 ms.
  s.draw = [](int64_t lo, int64_t) { return lo; };
  const std::vector<Event> path = {ManualStart{}, Tcp_CR_Acked{}, BGPOpen{GoodOpen()},
                                   KeepAliveMsg{}};
  // Checking before each Step stops the replay once st is reached: kIdle applies no event and
  // kEstablished applies all four. A state off this path runs every event and then fails the
  // EXPECT_EQ below.
  for (const Event& e : path) {
    if (s.state == st) break;
    Step(s, e);
  }
  EXPECT_EQ(s.state, st);
  return s;
}

// Entering Idle through an error stops all four timers and the connecting, then arms IdleHold at
// its 5000 ms lower bound. IdleHold expiry leads back to Active. ManualStop rows list the same
// stops without this arm, so nothing restarts the session.
const std::vector<std::string> kEnterIdle = {"Stop ConnectRetry", "Stop Hold",
                                             "Stop Keepalive",    "Stop IdleHold",
                                             "StopConnecting",    "Arm IdleHold 5000"};

// Appends b to a copy of a; used to put a row's own actions before kEnterIdle.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Row {
  const char* name;
  S from;
  Event event;
  S to;
  // Expected actions in Describe form, in exactly the order Step returns them.
  std::vector<std::string> actions;
};

class Transitions : public ::testing::TestWithParam<Row> {};

TEST_P(Transitions, NextStateAndActions) {
  const Row& r = GetParam();
  // Each row starts from its own fresh session, so rows do not depend on one another.
  SessionFsm s = At(r.from);
  EXPECT_EQ(Describe(Step(s, r.event)), r.actions);
  EXPECT_EQ(s.state, r.to);
}

// Worked values: after a good OPEN, Hold is 90000 ms from the 90 s hold time and Keepalive 30000
// ms is a third of it. OpenSent's Hold of 240000 ms bounds the wait for the OPEN. The connect
// limit of 119000 ms sits 1000 ms under the ConnectRetry of 120000 ms. Hold expiry sends 4/0, and
// a message the state does not expect sends 5/0. A Down action appears only when leaving
// Established.
INSTANTIATE_TEST_SUITE_P(
    Fsm, Transitions,
    ::testing::Values(
        // IDLE
        Row{"IdleManualStart", S::kIdle, ManualStart{}, S::kActive, {"Arm ConnectRetry 1000"}},
        Row{"IdleHoldExpires",
            S::kIdle,
            IdleHoldTimer_Expires{},
            S::kActive,
            {"Arm ConnectRetry 1000"}},
        Row{"IdleRejectsIncoming", S::kIdle, TcpConnectionConfirmed{}, S::kIdle, {"Reject"}},
        // ACTIVE
        Row{"ActiveRetryConnects",
            S::kActive,
            ConnectRetryTimer_Expires{},
            S::kActive,
            {"Connect 119000", "Arm ConnectRetry 120000"}},
        Row{"ActiveOwnConnection",
            S::kActive,
            Tcp_CR_Acked{},
            S::kOpenSent,
            {"Take", "SendOpen", "Stop ConnectRetry", "StopConnecting", "Arm Hold 240000"}},
        Row{"ActiveAcceptedConnection",
            S::kActive,
            TcpConnectionConfirmed{},
            S::kOpenSent,
            {"Take", "SendOpen", "Stop ConnectRetry", "StopConnecting", "Arm Hold 240000"}},
        Row{"ActiveAttemptFails", S::kActive, TcpConnectionFails{}, S::kActive, {}},
        Row{"ActiveStop",
            S::kActive,
            ManualStop{},
            S::kIdle,
            {"Stop ConnectRetry", "Stop Hold", "Stop Keepalive", "Stop IdleHold",
             "StopConnecting"}},
        // OPENSENT
        Row{"OpenSentGoodOpen",
            S::kOpenSent,
            BGPOpen{GoodOpen()},
            S::kOpenConfirm,
            {"SendKeepalive", "Arm Hold 90000", "Arm Keepalive 30000"}},
        Row{"OpenSentOpenWaitExpires", S::kOpenSent, HoldTimer_Expires{}, S::kIdle,
            Then({"Notify 4/0", "Close"}, kEnterIdle)},
        Row{"OpenSentSecondConnection",
            S::kOpenSent,
            TcpConnectionConfirmed{},
            S::kOpenSent,
            {"Reject"}},
        Row{"OpenSentConnectionFails", S::kOpenSent, TcpConnectionFails{}, S::kIdle,
            Then({"Close"}, kEnterIdle)},
        Row{"OpenSentKeepaliveIsFsmError", S::kOpenSent, KeepAliveMsg{}, S::kIdle,
            Then({"Notify 5/0", "Close"}, kEnterIdle)},
        Row{"OpenSentUpdateIsFsmError", S::kOpenSent, UpdateMsg{}, S::kIdle,
            Then({"Notify 5/0", "Close"}, kEnterIdle)},
        Row{"OpenSentNotification", S::kOpenSent, NotifMsg{}, S::kIdle,
            Then({"Close"}, kEnterIdle)},
        Row{"OpenSentHeaderError", S::kOpenSent, BGPHeaderErr{{1, 2, "\x00\x10"}}, S::kIdle,
            Then({"Notify 1/2", "Close"}, kEnterIdle)},
        Row{"OpenSentOpenMsgErr", S::kOpenSent, BGPOpenMsgErr{{2, 4, {}}}, S::kIdle,
            Then({"Notify 2/4", "Close"}, kEnterIdle)},
        Row{"OpenSentStopClosesSilently",
            S::kOpenSent,
            ManualStop{},
            S::kIdle,
            {"Close", "Stop ConnectRetry", "Stop Hold", "Stop Keepalive", "Stop IdleHold",
             "StopConnecting"}},
        // OPENCONFIRM
        Row{"OpenConfirmKeepalive",
            S::kOpenConfirm,
            KeepAliveMsg{},
            S::kEstablished,
            {"Arm Hold 90000", "Up"}},
        Row{"OpenConfirmKeepaliveTimer",
            S::kOpenConfirm,
            KeepaliveTimer_Expires{},
            S::kOpenConfirm,
            {"SendKeepalive", "Arm Keepalive 30000"}},
        Row{"OpenConfirmHoldExpires", S::kOpenConfirm, HoldTimer_Expires{}, S::kIdle,
            Then({"Notify 4/0", "Close"}, kEnterIdle)},
        Row{"OpenConfirmSecondOpen", S::kOpenConfirm, BGPOpen{GoodOpen()}, S::kIdle,
            Then({"Notify 5/0", "Close"}, kEnterIdle)},
        Row{"OpenConfirmUpdate", S::kOpenConfirm, UpdateMsg{}, S::kIdle,
            Then({"Notify 5/0", "Close"}, kEnterIdle)},
        // ESTABLISHED
        Row{"EstablishedKeepalive",
            S::kEstablished,
            KeepAliveMsg{},
            S::kEstablished,
            {"Arm Hold 90000"}},
        Row{"EstablishedUpdate",
            S::kEstablished,
            UpdateMsg{},
            S::kEstablished,
            {"Arm Hold 90000", "Update"}},
        Row{"EstablishedRouteRefresh",
            S::kEstablished,
            RouteRefreshMsg{},
            S::kEstablished,
            {"Arm Hold 90000", "RouteRefresh"}},
        Row{"EstablishedUpdateError", S::kEstablished, UpdateMsgErr{{3, 1, {}}}, S::kIdle,
            Then({"Notify 3/1", "Close", "Down malformed UPDATE"}, kEnterIdle)},
        Row{"EstablishedHoldExpires", S::kEstablished, HoldTimer_Expires{}, S::kIdle,
            Then({"Notify 4/0", "Close", "Down hold timer expired"}, kEnterIdle)},
        Row{"EstablishedNotification", S::kEstablished, NotifMsg{}, S::kIdle,
            Then({"Close", "Down notification received"}, kEnterIdle)},
        Row{"EstablishedConnectionFails", S::kEstablished, TcpConnectionFails{}, S::kIdle,
            Then({"Close", "Down connection closed"}, kEnterIdle)},
        Row{"EstablishedOverflow", S::kEstablished, SendQueueOverflow{}, S::kIdle,
            Then({"Notify 6/8", "Close", "Down send queue full"}, kEnterIdle)},
        Row{"EstablishedIncomingRejected",
            S::kEstablished,
            TcpConnectionConfirmed{},
            S::kEstablished,
            {"Reject"}},
        Row{"EstablishedStopCeases",
            S::kEstablished,
            ManualStop{},
            S::kIdle,
            {"Notify 6/3", "Close", "Down peer de-configured", "Stop ConnectRetry", "Stop Hold",
             "Stop Keepalive", "Stop IdleHold", "StopConnecting"}},
        // Stopping to restart with graceful restart on: no Cease, so the
        // neighbour keeps the routes.
        Row{"EstablishedGracefulStopClosesSilently",
            S::kEstablished,
            ManualStop{.graceful = true},
            S::kIdle,
            {"Close", "Down restarting", "Stop ConnectRetry", "Stop Hold", "Stop Keepalive",
             "Stop IdleHold", "StopConnecting"}}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A ManualStop arms no IdleHold. Afterwards neither IdleHold expiry nor even another ManualStart
// produces actions, and incoming connections are still rejected from Idle.
TEST(Fsm, StoppedSessionNeverRestarts) {
  SessionFsm s = At(S::kActive);
  Step(s, ManualStop{});
  EXPECT_TRUE(Step(s, IdleHoldTimer_Expires{}).empty());
  EXPECT_TRUE(Step(s, ManualStart{}).empty());
  EXPECT_EQ(Describe(Step(s, TcpConnectionConfirmed{})), std::vector<std::string>{"Reject"});
  EXPECT_EQ(s.state, S::kIdle);
}

TEST(Fsm, ConnectDelaysAreDrawnFromTheirRanges) {
  SessionFsm s;
  s.config = Config{kLocalAs, kLocalId, kPeerAs, {{1, 1}}};
  std::vector<std::pair<int64_t, int64_t>> asked;
  // Records each [lo, hi) request in call order. Returning hi - 1 exercises the top of the range,
  // which the draw must never reach.
  s.draw = [&](int64_t lo, int64_t hi) {
    asked.emplace_back(lo, hi);
    return hi - 1;
  };
  Step(s, ManualStart{});
  Step(s, ConnectRetryTimer_Expires{});
  // ManualStart asks once for [1000, 2000) and ConnectRetry expiry once for [120000, 240000), each
  // range twice its lower bound.
  const std::vector<std::pair<int64_t, int64_t>> want = {{1000, 2000}, {120000, 240000}};
  EXPECT_EQ(asked, want);

  // The built-in draw stays inside [N, 2N).
  SessionFsm r;
  // r gets no draw of its own, so the built-in draw decides the durations.
  r.config = s.config;
  for (int i = 0; i < 200; ++i) {
    // State is reset to Idle by hand so every ManualStart arms ConnectRetry again, giving 200
    // samples.
    r.state = S::kIdle;
    auto acts = Step(r, ManualStart{});
    ASSERT_EQ(acts.size(), 1u);
    // std::get throws bad_variant_access if the single action is not an ArmTimer, which fails the
    // test.
    const auto d = std::get<ArmTimer>(acts[0]).after.count();
    ASSERT_GE(d, 1000);
    ASSERT_LT(d, 2000);
  }
}

// --- OPEN checks ---

struct OpenCase {
  const char* name;
  // May change the config too, for cases that need an iBGP session or a large peer AS.
  void (*mutate)(OpenInfo&, Config&);
  int subcode;  // -1: accepted
  // Expected notification data. The version case builds it with an explicit length, because the
  // text starts with a zero octet and would otherwise give an empty string.
  std::string data;
};

class OpenChecks : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenChecks, FirstFailingCheckDecides) {
  const OpenCase& c = GetParam();
  Config cfg{kLocalAs, kLocalId, kPeerAs, {{1, 1}, {1, 133}}};
  OpenInfo o = GoodOpen();
  c.mutate(o, cfg);
  // CheckOpen returns the notification for the first check that fails, or nothing when the OPEN is
  // accepted.
  const auto n = CheckOpen(cfg, o);
  if (c.subcode < 0) {
    EXPECT_FALSE(n.has_value());
    return;
  }
  ASSERT_TRUE(n.has_value());
  // Every refusal here uses code 2, the OPEN message error; only the subcode tells the checks
  // apart.
  EXPECT_EQ(n->code, 2);
  EXPECT_EQ(n->subcode, c.subcode);
  EXPECT_EQ(n->data, c.data);
}

// Order shown by the paired cases: version (subcode 1), zero identifier (3), own identifier on
// iBGP (3), peer AS (2), then hold time (6), where 1 and 2 are refused and 0 and 3 accepted.
INSTANTIATE_TEST_SUITE_P(
    Fsm, OpenChecks,
    ::testing::Values(
        OpenCase{"Good", [](OpenInfo&, Config&) {}, -1, ""},
        OpenCase{"Version3", [](OpenInfo& o, Config&) { o.version = 3; }, 1,
                 std::string("\x00\x04", 2)},
        // Version is checked before everything else.
        OpenCase{"Version5AndZeroIdAndBadAs",
                 [](OpenInfo& o, Config&) {
                   o.version = 5;
                   o.identifier = 0;
                   o.four_octet_as = 1;
                 },
                 1, std::string("\x00\x04", 2)},
        OpenCase{"ZeroIdentifier", [](OpenInfo& o, Config&) { o.identifier = 0; }, 3, ""},
        OpenCase{"ZeroIdentifierBeforeBadAs",
                 [](OpenInfo& o, Config&) {
                   o.identifier = 0;
                   o.four_octet_as = 1;
                 },
                 3, ""},
        OpenCase{"OwnIdentifierOnIbgp",
                 [](OpenInfo& o, Config& c) {
                   // peer_as equal to kLocalAs makes the session iBGP, where an OPEN with the
                   // speaker's own identifier is refused; on eBGP the next case accepts it.
                   c.peer_as = kLocalAs;
                   o.four_octet_as = kLocalAs;
                   o.identifier = kLocalId;
                 },
                 3, ""},
        OpenCase{"OwnIdentifierOnEbgpIsFine", [](OpenInfo& o, Config&) { o.identifier = kLocalId; },
                 -1, ""},
        OpenCase{"OwnIdentifierBeforeHoldTime",
                 [](OpenInfo& o, Config& c) {
                   c.peer_as = kLocalAs;
                   o.four_octet_as = kLocalAs;
                   o.identifier = kLocalId;
                   o.hold_time = 1;
                 },
                 3, ""},
        OpenCase{"BadPeerAs", [](OpenInfo& o, Config&) { o.four_octet_as = 64999; }, 2, ""},
        // The 4-octet capability wins over My Autonomous System.
        OpenCase{"FourOctetAsWins",
                 [](OpenInfo& o, Config& c) {
                   // 4200000000 does not fit two octets, so My AS carries 23456 (AS_TRANS) and
                   // only the capability matches the configured peer AS.
                   c.peer_as = 4200000000u;
                   o.my_as = 23456;
                   o.four_octet_as = 4200000000u;
                 },
                 -1, ""},
        OpenCase{"MyAsWithoutCapability",
                 [](OpenInfo& o, Config&) {
                   o.four_octet_as.reset();
                   o.my_as = kPeerAs;
                 },
                 -1, ""},
        OpenCase{"AsTransWithoutCapability",
                 [](OpenInfo& o, Config& c) {
                   c.peer_as = 4200000000u;
                   o.four_octet_as.reset();
                   // Without the capability the peer AS is taken from My AS, 23456, which differs
                   // from the configured 4200000000 and gives subcode 2.
                   o.my_as = 23456;
                 },
                 2, ""},
        OpenCase{"BadAsBeforeHoldTime",
                 [](OpenInfo& o, Config&) {
                   // Both the AS and the hold time are wrong; subcode 2 shows the AS check runs
                   // first.
                   o.four_octet_as = 1;
                   o.hold_time = 2;
                 },
                 2, ""},
        OpenCase{"HoldTime1", [](OpenInfo& o, Config&) { o.hold_time = 1; }, 6, ""},
        OpenCase{"HoldTime2", [](OpenInfo& o, Config&) { o.hold_time = 2; }, 6, ""},
        OpenCase{"HoldTime0", [](OpenInfo& o, Config&) { o.hold_time = 0; }, -1, ""},
        OpenCase{"HoldTime3", [](OpenInfo& o, Config&) { o.hold_time = 3; }, -1, ""}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

TEST(Fsm, BadOpenDropsTheSessionWithItsNotification) {
  // Through Step rather than CheckOpen, the refused hold time becomes Notify 2/6, Close and the
  // usual entry into Idle.
  SessionFsm s = At(S::kOpenSent);
  OpenInfo o = GoodOpen();
  o.hold_time = 2;
  EXPECT_EQ(Describe(Step(s, BGPOpen{o})), Then({"Notify 2/6", "Close"}, kEnterIdle));
  EXPECT_EQ(s.state, S::kIdle);
}

// --- negotiation ---

struct TimerCase {
  // The hold time offered in the peer's OPEN, in seconds.
  uint16_t offer;
  uint16_t hold;
  int64_t keepalive_ms;
};

class TimerNegotiation : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerNegotiation, HoldAndKeepalive) {
  const TimerCase& c = GetParam();
  OpenInfo o = GoodOpen();
  o.hold_time = c.offer;
  const Negotiated n = Negotiate(Config{kLocalAs, kLocalId, kPeerAs, {{1, 1}}}, o);
  EXPECT_EQ(n.hold_time, c.hold);
  EXPECT_EQ(n.keepalive.count(), c.keepalive_ms);
}

// Hold is the smaller of the offer and 90, so 180 and 65535 give 90. Keepalive is hold × 1000 / 3
// truncated, e.g. 89 → 89000 / 3 = 29666.67 → 29666 ms. An offer of 0 gives 0 for both.
INSTANTIATE_TEST_SUITE_P(Fsm, TimerNegotiation,
                         ::testing::Values(TimerCase{90, 90, 30000}, TimerCase{180, 90, 30000},
                                           TimerCase{65535, 90, 30000}, TimerCase{30, 30, 10000},
                                           TimerCase{3, 3, 1000}, TimerCase{89, 89, 29666},
                                           TimerCase{0, 0, 0}));

TEST(Fsm, ZeroHoldTimeRunsNoTimers) {
  SessionFsm s = At(S::kOpenSent);
  OpenInfo o = GoodOpen();
  o.hold_time = 0;
  // With hold 0 the OPEN arms neither Hold nor Keepalive and only stops Hold. Later KEEPALIVE and
  // UPDATE messages do not re-arm Hold either.
  EXPECT_EQ(Describe(Step(s, BGPOpen{o})),
            (std::vector<std::string>{"SendKeepalive", "Stop Hold"}));
  // Nothing is sent, since no keepalive timer runs with hold 0.
  EXPECT_TRUE(Step(s, KeepaliveTimer_Expires{}).empty());
  EXPECT_EQ(Describe(Step(s, KeepAliveMsg{})), std::vector<std::string>{"Up"});
  EXPECT_EQ(Describe(Step(s, UpdateMsg{})), std::vector<std::string>{"Update"});
}

struct FamilyCase {
  const char* name;
  bool multiprotocol;
  std::vector<Family> theirs;
  // families the session is expected to use after negotiation.
  std::vector<Family> used;
};

class Families : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Families, BothSidesMustListIt) {
  const FamilyCase& c = GetParam();
  OpenInfo o = GoodOpen();
  o.multiprotocol = c.multiprotocol;
  o.families = c.theirs;
  const Negotiated n = Negotiate(Config{kLocalAs, kLocalId, kPeerAs, {{1, 1}, {1, 133}}}, o);
  // The result is the intersection of both lists in the local config's order: "Both" offers the
  // families reversed yet gets the local order.
  EXPECT_EQ(n.families, c.used);
}

// A peer without the multiprotocol capability is taken as unicast-only {1, 1}, whatever its family
// list holds. Disjoint lists give no families at all.
INSTANTIATE_TEST_SUITE_P(
    Fsm, Families,
    ::testing::Values(FamilyCase{"Both", true, {{1, 133}, {1, 1}}, {{1, 1}, {1, 133}}},
                      FamilyCase{"UnicastOnly", true, {{1, 1}}, {{1, 1}}},
                      FamilyCase{"FlowspecOnly", true, {{1, 133}}, {{1, 133}}},
                      FamilyCase{"OtherFamiliesOnly", true, {{2, 1}, {1, 2}}, {}},
                      FamilyCase{"NoMultiprotocolMeansUnicast", false, {}, {{1, 1}}}),
    [](const ::testing::TestParamInfo<FamilyCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace speaker::fsm
