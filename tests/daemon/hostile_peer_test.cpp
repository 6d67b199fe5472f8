// BGP neighbours that misbehave towards the running daemon: broken framing,
// malformed UPDATEs of every kind RFC 4271 and RFC 7606 tell apart, messages
// out of order, a storm of UPDATEs, and a neighbour that stops reading. Each
// misbehaving neighbour has a session of its own (127.0.0.10 and up), so one
// scenario's reset does not hold up the next; a well-behaved neighbour on
// 127.0.0.2 is watched throughout and must keep its session and its routes.
// Every malformed octet here is written by hand, not by the daemon's codec.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::BgpType;
using testsupport::FakePeer;
using testsupport::FakePeerOptions;
using testsupport::FromHex;
using testsupport::Octets;
using testsupport::ToHex;

constexpr uint32_t kOwnAs = 64500;
constexpr uint32_t kGoodAs = 64502;
constexpr uint32_t kHostileAs = 64503;

Octets Cat(std::initializer_list<Octets> parts) {
  Octets out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void Put16(Octets& o, size_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}

// A whole message with a correct marker and length.
Octets Message(uint8_t type, const Octets& body) {
  Octets m(16, 0xFF);
  Put16(m, 19 + body.size());
  m.push_back(type);
  return Cat({m, body});
}

// An UPDATE body from its three fields, lengths computed.
Octets UpdateMsg(const Octets& withdrawn, const Octets& attrs, const Octets& nlri) {
  Octets body;
  Put16(body, withdrawn.size());
  body = Cat({body, withdrawn});
  Put16(body, attrs.size());
  return Message(2, Cat({body, attrs, nlri}));
}

// One path attribute with a one-octet length taken from the value.
Octets Attr(uint8_t flags, uint8_t type, const Octets& value) {
  Octets a{flags, type, static_cast<uint8_t>(value.size())};
  return Cat({a, value});
}

const Octets kOrigin = Attr(0x40, 1, {0});
const Octets kAsPath = Attr(0x40, 2, FromHex("02 01 00 00 FB F7"));  // AS_SEQUENCE 64503
const Octets kNextHop = Attr(0x40, 3, FromHex("0A FF 00 01"));       // 10.255.0.1
Octets GoodAttrs() {
  return Cat({kOrigin, kAsPath, kNextHop});
}

// 10.<n>.0.0/16 as NLRI octets and as text.
Octets Nlri(int n) {
  return {16, 10, static_cast<uint8_t>(n)};
}
std::string PrefixText(int n) {
  return "10." + std::to_string(n) + ".0.0/16";
}

using Routes = testsupport::UnicastRoutes;
using testsupport::UnicastRoutesOf;

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Reads UPDATEs until one announces (or withdraws) `prefix`.
bool SeesRoute(FakePeer& peer, const std::string& prefix, bool announced,
               std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    auto u = peer.WaitFor(BgpType::Update, left);
    if (!u.ok()) return false;
    Routes r = UnicastRoutesOf(*u);
    if (Contains(announced ? r.announced : r.withdrawn, prefix)) return true;
  }
}

// True while the neighbour's session is open and nothing but UPDATEs and
// KEEPALIVEs came from the daemon; reads (and drops) what arrived.
bool StillUp(FakePeer& peer, std::chrono::milliseconds settle = 300ms) {
  auto n = peer.WaitFor(BgpType::Notification, settle);
  if (n.ok()) return false;
  return !peer.WaitClosed(10ms);
}

// The daemon as AS 64500 on free loopback ports.
struct Daemon : testsupport::LoopbackDaemon {
  explicit Daemon(std::vector<std::pair<std::string, uint32_t>> peers, std::string rails_yaml = "")
      : LoopbackDaemon(kOwnAs, std::move(peers), std::move(rails_yaml)) {}
};

const std::string kOwnRoute = "203.0.113.7/32";
const std::string kOwnDesired =
    R"({"announcements":[{"id":"r","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}}]})";

// What the daemon must do with one misbehaving neighbour's input.
enum class Expect {
  kNotification,  // send code/subcode and close the session
  kWithdraw,      // treat-as-withdraw: the earlier route goes, the session stays
  kKeepRoute,     // the faulty part is discarded, the route and session stay
};

struct Scenario {
  const char* name;
  Expect expect;
  uint8_t code = 0, subcode = 0;
  bool before_open = false;  // sent on a bare connection, before any OPEN
  // The octets for the scenario's own prefix number n.
  std::function<Octets(int n)> bytes;
};

std::vector<Scenario> Scenarios() {
  using E = Expect;
  return {
      // Framing (RFC 4271 6.1).
      {"bad marker", E::kNotification, 1, 1, false,
       [](int) {
         Octets m = Message(4, {});
         m[3] = 0x00;
         return m;
       }},
      {"length below the header", E::kNotification, 1, 2, false,
       [](int) { return FromHex("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 12 04"); }},
      {"length above 4096", E::kNotification, 1, 2, false,
       [](int) {
         Octets m = FromHex("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 10 01 02");
         m.resize(4097, 0);
         return m;
       }},
      {"KEEPALIVE with a body", E::kNotification, 1, 2, false, [](int) { return Message(4, {0}); }},
      {"OPEN shorter than its fixed part", E::kNotification, 1, 2, true,
       [](int) {
         return Message(1, {4, 0xFB, 0xF7});
       }},
      {"unknown message type", E::kNotification, 1, 3, false, [](int) { return Message(9, {}); }},
      // Messages out of order (RFC 4271 8.2.2: FSM error).
      {"UPDATE before OPEN", E::kNotification, 5, 0, true,
       [](int n) { return UpdateMsg({}, GoodAttrs(), Nlri(n)); }},
      {"OPEN on an established session", E::kNotification, 5, 0, false,
       [](int) {
         FakePeerOptions o;
         o.as = kHostileAs;
         return testsupport::EncodeOpen(o);
       }},
      // UPDATEs the message can no longer be parsed after (RFC 7606 3, 5.3).
      {"withdrawn length beyond the message", E::kNotification, 3, 1, false,
       [](int) { return Message(2, FromHex("00 10 10 0A 00 00 00 00")); }},
      {"path attribute length beyond the message", E::kNotification, 3, 1, false,
       [](int) { return Message(2, FromHex("00 00 00 40 40 01 01 00")); }},
      {"NLRI prefix longer than 32", E::kNotification, 3, 10, false,
       [](int) { return UpdateMsg({}, GoodAttrs(), FromHex("21 0A 00 00 01 01")); }},
      {"MP_REACH twice", E::kNotification, 3, 1, false,
       [](int) {
         Octets mp = Attr(0x80, 14, FromHex("00 01 01 04 0A FF 00 01 00 18 0A 09 09"));
         return UpdateMsg({}, Cat({kOrigin, kAsPath, mp, mp}), {});
       }},
      {"MP_REACH next hop longer than the attribute", E::kNotification, 3, 9, false,
       [](int) {
         return UpdateMsg({}, Cat({kOrigin, kAsPath, Attr(0x80, 14, FromHex("00 01 01 20 7F"))}),
                          {});
       }},
      {"flowspec NLRI length past its attribute", E::kNotification, 3, 10, false,
       [](int) {
         Octets mp = Attr(0x80, 14, FromHex("00 01 85 00 00 0B 01 18 CB 00 71"));
         return UpdateMsg({}, Cat({kOrigin, kAsPath, mp}), {});
       }},
      {"unrecognized well-known attribute", E::kNotification, 3, 2, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0x40, 99, {1})}), Nlri(n));
       }},
      // Malformed attributes whose routes are withdrawn instead (RFC 7606 7).
      {"ORIGIN flagged optional", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({Attr(0xC0, 1, {0}), kAsPath, kNextHop}), Nlri(n));
       }},
      {"ORIGIN value 3", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({Attr(0x40, 1, {3}), kAsPath, kNextHop}), Nlri(n));
       }},
      {"NEXT_HOP five octets", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({kOrigin, kAsPath, Attr(0x40, 3, FromHex("0A FF 00 01 00"))}),
                          Nlri(n));
       }},
      {"AS_PATH segment overruns the attribute", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({kOrigin, Attr(0x40, 2, FromHex("02 03 00 00 FB F7")), kNextHop}),
                          Nlri(n));
       }},
      {"ORIGIN missing", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({kAsPath, kNextHop}), Nlri(n));
       }},
      {"MED of two octets", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0x80, 4, {0, 1})}), Nlri(n));
       }},
      {"COMMUNITIES of three octets", E::kWithdraw, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0xC0, 8, {0, 1, 2})}), Nlri(n));
       }},
      // Faults that cost only the faulty attribute (RFC 7606 3.g, 7.x).
      {"ORIGIN twice", E::kKeepRoute, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0x40, 1, {2})}), Nlri(n));
       }},
      {"LOCAL_PREF from an eBGP neighbour", E::kKeepRoute, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0x40, 5, {0, 0, 0, 200})}), Nlri(n));
       }},
      {"AGGREGATOR of five octets", E::kKeepRoute, 0, 0, false,
       [](int n) {
         return UpdateMsg({}, Cat({GoodAttrs(), Attr(0xC0, 7, {0, 0, 1, 0, 10})}), Nlri(n));
       }},
      {"flowspec rule with components out of order", E::kKeepRoute, 0, 0, false,
       [](int n) {
         // The rule is dropped (treat-as-withdraw for its UPDATE); the unicast
         // route announced earlier is untouched and so is the session.
         (void)n;
         Octets mp = Attr(0x80, 14, FromHex("00 01 85 00 00 08 03 81 11 01 18 CB 00 71"));
         return UpdateMsg({}, Cat({kOrigin, kAsPath, mp}), {});
       }},
  };
}

TEST(HostilePeer, EachFaultGetsItsAnswerAndOtherSessionsStay) {
  const auto scenarios = Scenarios();
  std::vector<std::pair<std::string, uint32_t>> peers = {{"127.0.0.2", kGoodAs}};
  for (size_t i = 0; i < scenarios.size(); ++i)
    peers.emplace_back("127.0.0." + std::to_string(10 + i), kHostileAs);
  Daemon d(peers);
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();

  auto good = d.Neighbour("127.0.0.2", kGoodAs);
  ASSERT_TRUE(good.ok()) << good.error().message << "\n" << d.proc().Stderr();
  auto put = d.Put(kOwnDesired);
  ASSERT_TRUE(put.ok() && put->status == 200);
  ASSERT_TRUE(SeesRoute(*good, kOwnRoute, true));

  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    SCOPED_TRACE(s.name);
    const int n = static_cast<int>(i) + 1;
    const std::string source = "127.0.0." + std::to_string(10 + i);
    auto bad = d.Neighbour(source, kHostileAs, !s.before_open);
    ASSERT_TRUE(bad.ok()) << bad.error().message;

    if (s.expect != Expect::kNotification) {
      // A valid route first, so that its fate shows at the good neighbour.
      ASSERT_TRUE(bad->Send(UpdateMsg({}, GoodAttrs(), Nlri(n))).ok());
      ASSERT_TRUE(SeesRoute(*good, PrefixText(n), true));
    }
    ASSERT_TRUE(bad->Send(s.bytes(n)).ok());

    switch (s.expect) {
      case Expect::kNotification: {
        auto note = bad->WaitFor(BgpType::Notification, 10s);
        ASSERT_TRUE(note.ok()) << note.error().message;
        ASSERT_GE(note->size(), 21u);
        EXPECT_EQ((*note)[19], s.code) << ToHex(*note);
        EXPECT_EQ((*note)[20], s.subcode) << ToHex(*note);
        EXPECT_TRUE(bad->WaitClosed(5s));
        break;
      }
      case Expect::kWithdraw:
        EXPECT_TRUE(SeesRoute(*good, PrefixText(n), false));
        EXPECT_TRUE(StillUp(*bad));
        break;
      case Expect::kKeepRoute:
        EXPECT_FALSE(SeesRoute(*good, PrefixText(n), false, 500ms));
        EXPECT_TRUE(StillUp(*bad));
        break;
    }
    ASSERT_TRUE(StillUp(*good, 50ms)) << d.proc().Stderr();
  }

  // The good neighbour kept its session and the daemon's own route throughout:
  // a refresh brings the route again, and the API still answers.
  ASSERT_TRUE(good->SendRouteRefresh(1, 1).ok());
  EXPECT_TRUE(SeesRoute(*good, kOwnRoute, true));
  auto got = d.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_NE(got->body.find(kOwnRoute), std::string::npos) << got->body;
  EXPECT_TRUE(d.proc().Running());
}

TEST(HostilePeer, TruncatedMessageThenCloseDropsOnlyThatSession) {
  Daemon d({{"127.0.0.2", kGoodAs}, {"127.0.0.10", kHostileAs}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto good = d.Neighbour("127.0.0.2", kGoodAs);
  ASSERT_TRUE(good.ok()) << good.error().message;
  auto bad = d.Neighbour("127.0.0.10", kHostileAs);
  ASSERT_TRUE(bad.ok()) << bad.error().message;
  ASSERT_TRUE(bad->Send(UpdateMsg({}, GoodAttrs(), Nlri(1))).ok());
  ASSERT_TRUE(SeesRoute(*good, PrefixText(1), true)) << d.proc().Stderr();

  // Half an UPDATE, then the connection goes away: the learned route goes too.
  Octets half = UpdateMsg({}, GoodAttrs(), Nlri(2));
  half.resize(half.size() / 2);
  ASSERT_TRUE(bad->Send(half).ok());
  bad->Close();
  EXPECT_TRUE(SeesRoute(*good, PrefixText(1), false));
  EXPECT_TRUE(StillUp(*good));
  EXPECT_TRUE(d.proc().Running());
}

TEST(HostilePeer, UpdateStormIsAbsorbedAndWithdrawnWhenTheStormerLeaves) {
  Daemon d({{"127.0.0.2", kGoodAs}, {"127.0.0.10", kHostileAs}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto good = d.Neighbour("127.0.0.2", kGoodAs);
  ASSERT_TRUE(good.ok()) << good.error().message;
  auto storm = d.Neighbour("127.0.0.10", kHostileAs);
  ASSERT_TRUE(storm.ok()) << storm.error().message;

  // 20,000 UPDATEs of one /32 each, written in large batches; the second
  // round carries a MED, so the daemon replaces every route it learned.
  constexpr int kPrefixes = 10000;
  std::set<std::string> held;  // what the good neighbour holds
  auto read_along = [&](std::chrono::milliseconds wait) {
    for (;;) {
      auto u = good->WaitFor(BgpType::Update, wait);
      if (!u.ok()) return;
      Routes r = UnicastRoutesOf(*u);
      for (const auto& p : r.withdrawn) held.erase(p);
      for (const auto& p : r.announced) held.insert(p);
      wait = 1ms;
    }
  };
  Octets batch;
  for (int round = 0; round < 2; ++round) {
    Octets attrs = round == 0 ? GoodAttrs() : Cat({GoodAttrs(), Attr(0x80, 4, {0, 0, 0, 5})});
    for (int i = 0; i < kPrefixes; ++i) {
      Octets nlri{32, 10, 200, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      Octets m = UpdateMsg({}, attrs, nlri);
      batch.insert(batch.end(), m.begin(), m.end());
      if (batch.size() > (1u << 16)) {
        ASSERT_TRUE(storm->Send(batch).ok());
        batch.clear();
        read_along(1ms);  // so that the good neighbour's own buffers never fill
      }
    }
  }
  ASSERT_TRUE(storm->Send(batch).ok());
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (held.size() < kPrefixes && std::chrono::steady_clock::now() < deadline) read_along(200ms);
  EXPECT_EQ(held.size(), size_t{kPrefixes});
  EXPECT_TRUE(StillUp(*storm));

  // The API answers while the table is large.
  auto got = d.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 200);

  // The stormer leaves: its routes are withdrawn from the good neighbour.
  storm->Close();
  deadline = std::chrono::steady_clock::now() + 60s;
  while (!held.empty() && std::chrono::steady_clock::now() < deadline) read_along(200ms);
  EXPECT_TRUE(held.empty()) << held.size() << " routes left";
  EXPECT_TRUE(StillUp(*good));
}

TEST(HostilePeer, NeighbourThatStopsReadingCostsBoundedMemory) {
  Daemon d({{"127.0.0.2", kGoodAs}, {"127.0.0.10", kHostileAs}},
           "  max_flowspec: 5000\n  max_rtbh: 5000\n");
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto good = d.Neighbour("127.0.0.2", kGoodAs);
  ASSERT_TRUE(good.ok()) << good.error().message;
  // Established, then never read again: everything the daemon sends it stays
  // in the kernel's buffers and then waits as pending operations.
  auto sleepy = d.Neighbour("127.0.0.10", kHostileAs);
  ASSERT_TRUE(sleepy.ok()) << sleepy.error().message;

  const long base = testsupport::StatusKiB(d.proc().pid(), "VmRSS");
  ASSERT_GT(base, 0);
  long peak = base;
  constexpr int kRules = 2000;
  const std::string sets[2] = {testsupport::FlowSet(1, kRules),
                               testsupport::FlowSet(1 + kRules, kRules)};
  // Every flip withdraws 2,000 rules and adds 2,000 others: about 250 KB of
  // UPDATEs per flip for each neighbour. Bounded in count and time.
  auto stop_at = std::chrono::steady_clock::now() + 90s;
  int flips = 0;
  for (; flips < 60 && std::chrono::steady_clock::now() < stop_at; ++flips) {
    auto rsp = d.Put(sets[flips % 2]);
    ASSERT_TRUE(rsp.ok()) << "flip " << flips << ": " << rsp.error().message;
    ASSERT_EQ(rsp->status, 200) << rsp->body;
    (void)good->WaitFor(BgpType::Notification, 100ms);  // keep up with the good neighbour
    peak = std::max(peak, testsupport::StatusKiB(d.proc().pid(), "VmRSS"));
  }
  std::cout << "stop-reading neighbour: " << flips << " flips, VmRSS " << base << " KiB -> peak "
            << peak << " KiB\n";
  // What waits for it costs some tens of bytes per operation, not the
  // encoded UPDATEs; the daemon must stay far from growing with the number
  // of changes. Under AddressSanitizer the
  // daemon's freed memory sits in ASan's quarantine (hundreds of MiB), so its
  // RSS says nothing about the queue there.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - base, 160L * 1024);
#endif

  // The good neighbour is still served: a refresh of the flowspec family
  // arrives in full, and the API answers with the last set.
  EXPECT_TRUE(StillUp(*good, 2s));
  auto got = d.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_NE(got->body.find(R"("dst_port":)" + std::to_string(flips % 2 ? 1 : 1 + kRules) + "}"),
            std::string::npos);
  EXPECT_TRUE(d.proc().Running());
}

}  // namespace
