// What BGP neighbours of the running daemon receive: the OPEN, the UPDATE
// octets of rtbh routes and flowspec rules announced and withdrawn through the
// HTTP API, the initial dump when a session comes up, families a neighbour did
// not negotiate, ROUTE-REFRESH, and the Cease on shutdown. The neighbours are
// FakePeers connecting in from 127.0.0.x; route contents are documentation
// prefixes only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakePeerOptions;
using testsupport::FromHex;
using testsupport::Octets;
using testsupport::ToHex;

constexpr const char* kMarker = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF";

// Prefixes the 16 all-ones octets that open every BGP message, so each expected message below is
// written from the octets after them.
Octets Msg(const std::string& after_marker) {
  return FromHex(std::string(kMarker) + " " + after_marker);
}

// rtbh 203.0.113.7/32, next hop 192.0.2.1, community 65535:666, own AS 64500.
const Octets kRtbhEbgp =
    Msg("00 37 02 00 00 00 1B 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 C0 00 02 01"
        " C0 08 04 FF FF 02 9A 20 CB 00 71 07");
// The iBGP neighbour is expected to get a different encoding of the same route than the eBGP one;
// both are compared whole.
const Octets kRtbhIbgp =
    Msg("00 38 02 00 00 00 1C 40 01 01 02 40 02 00 40 03 04 C0 00 02 01 40 05 04 00 00 00 64"
        " C0 08 04 FF FF 02 9A 20 CB 00 71 07");
// Used for both neighbours in the first test's step table.
const Octets kRtbhWithdraw = Msg("00 1C 02 00 05 20 CB 00 71 07 00 00");

// flowspec 203.0.113.0/24, protocol 17, destination port 53; traffic-rate
// 125,000 bytes/s (1,000,000 bit/s) or 0 (discard).
const std::string kFlowNlri = "0B 01 18 CB 00 71 03 81 11 05 81 35";
const Octets kFlowRateEbgp =
    Msg("00 43 02 00 00 00 2C 40 01 01 02 40 02 06 02 01 00 00 FB F4 80 0E 11 00 01 85 00 00 " +
        kFlowNlri + " C0 10 08 80 06 00 00 47 F4 24 00");
const Octets kFlowRateIbgp =
    Msg("00 44 02 00 00 00 2D 40 01 01 02 40 02 00 40 05 04 00 00 00 64 80 0E 11 00 01 85 00 00 " +
        kFlowNlri + " C0 10 08 80 06 00 00 47 F4 24 00");
const Octets kFlowDiscardEbgp =
    Msg("00 43 02 00 00 00 2C 40 01 01 02 40 02 06 02 01 00 00 FB F4 80 0E 11 00 01 85 00 00 " +
        kFlowNlri + " C0 10 08 80 06 00 00 00 00 00 00");
const Octets kFlowDiscardIbgp =
    Msg("00 44 02 00 00 00 2D 40 01 01 02 40 02 00 40 05 04 00 00 00 64 80 0E 11 00 01 85 00 00 " +
        kFlowNlri + " C0 10 08 80 06 00 00 00 00 00 00");
// Reuses kFlowNlri so the withdrawal names exactly the rule the announcements carried.
const Octets kFlowWithdraw = Msg("00 29 02 00 00 00 12 80 0F 0F 00 01 85 " + kFlowNlri);

// communities is a JSON array text inserted verbatim; when it is empty the field is left out and
// the daemon's default applies.
std::string Rtbh(const std::string& dst, const std::string& communities = "") {
  return R"({"id":"r","kind":"rtbh","match":{"dst_prefix":")" + dst + R"("})" +
         (communities.empty() ? "" : R"(,"communities":)" + communities) + "}";
}

// The match is fixed; only the action JSON text varies, and every rule has the id "f".
std::string Flow(const std::string& action) {
  return R"({"id":"f","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,"dst_port":53},"action":)" +
         action + "}";
}

const std::string kFlowRate = Flow(R"({"rate_limit_bps":1000000})");
const std::string kFlowDiscard = Flow(R"({"discard":true})");

std::string Desired(const std::vector<std::string>& entries) {
  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
  return body + "]}";
}

// The shared fixture, with a PUT that expects 200 and the given counts.
class Daemon : public testsupport::LoopbackDaemon {
 public:
  using LoopbackDaemon::LoopbackDaemon;

  // Hides LoopbackDaemon::Put, hence the qualified call; a failing ASSERT_TRUE returns only from
  // this helper, not from the test. The body is compared as exact text, trailing newline included.
  void Put(const std::string& body, int added, int withdrawn) {
    auto rsp = LoopbackDaemon::Put(body);
    ASSERT_TRUE(rsp.ok()) << rsp.error().message;
    EXPECT_EQ(rsp->status, 200) << rsp->body;
    EXPECT_EQ(rsp->body, R"({"added":)" + std::to_string(added) + R"(,"withdrawn":)" +
                             std::to_string(withdrawn) + "}\n");
  }
};

// Takes exactly one UPDATE and returns it (empty on failure, which is reported).
Octets OneUpdate(FakePeer& peer) {
  // front() is read only when the wait succeeded, so a failure yields empty octets that then
  // mismatch the expected hex.
  auto got = peer.WaitForUpdates(1);
  EXPECT_TRUE(got.ok()) << got.error().message;
  return got.ok() ? got->front() : Octets{};
}

TEST(Updates, WorkedExamplesToEbgpAndIbgpNeighbours) {
  Daemon d(64500, {{"127.0.0.2", 64501}, {"127.0.0.3", 64500}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto ebgp = FakePeer::Establish(d.PeerOptions("127.0.0.2", 64501));
  ASSERT_TRUE(ebgp.ok()) << ebgp.error().message << "\n" << d.proc().Stderr();
  auto ibgp = FakePeer::Establish(d.PeerOptions("127.0.0.3", 64500));
  ASSERT_TRUE(ibgp.ok()) << ibgp.error().message << "\n" << d.proc().Stderr();

  struct Step {
    const char* what;
    std::string body;
    int added, withdrawn;
    Octets to_ebgp, to_ibgp;
  };
  // Each PUT sends the whole desired set, so each step adds or withdraws one entry; the last
  // step's "{}" with no announcements key must withdraw like an empty list.
  const std::vector<Step> steps = {
      {"rtbh announced", Desired({Rtbh("203.0.113.7/32")}), 1, 0, kRtbhEbgp, kRtbhIbgp},
      {"rtbh withdrawn", Desired({}), 0, 1, kRtbhWithdraw, kRtbhWithdraw},
      {"flowspec rate announced", Desired({kFlowRate}), 1, 0, kFlowRateEbgp, kFlowRateIbgp},
      {"flowspec rate withdrawn", Desired({}), 0, 1, kFlowWithdraw, kFlowWithdraw},
      {"flowspec discard announced", Desired({kFlowDiscard}), 1, 0, kFlowDiscardEbgp,
       kFlowDiscardIbgp},
      {"flowspec discard withdrawn", "{}", 0, 1, kFlowWithdraw, kFlowWithdraw},
  };
  // UPDATEs are read in step order, so an extra UPDATE from one step would shift every later
  // comparison.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    d.Put(s.body, s.added, s.withdrawn);
    EXPECT_EQ(ToHex(OneUpdate(*ebgp)), ToHex(s.to_ebgp));
    EXPECT_EQ(ToHex(OneUpdate(*ibgp)), ToHex(s.to_ibgp));
  }
}

TEST(Updates, InitialDumpGroupsRtbhRoutesWithIdenticalAttributes) {
  Daemon d(64500, {{"127.0.0.2", 64501}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  // Announced before any session is up: the neighbour gets them on ESTABLISHED.
  d.Put(Desired({Rtbh("203.0.113.7/32"), Rtbh("203.0.113.8/32"),
                 Rtbh("203.0.113.9/32", R"(["65535:666","64500:1"])"), kFlowRate}),
        4, 0);
  auto peer = FakePeer::Establish(d.PeerOptions("127.0.0.2", 64501));
  ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
  // Four entries give three UPDATEs because the two default-attribute rtbh routes share one.
  auto got = peer->WaitForUpdates(3);
  ASSERT_TRUE(got.ok()) << got.error().message;

  // The two default-attribute routes share one UPDATE; the order of their
  // prefixes is free.
  const std::string shared_head =
      "00 3C 02 00 00 00 1B 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 C0 00 02 01 C0 08 04 "
      "FF FF 02 9A";
  const std::vector<std::string> want = {
      ToHex(Msg(shared_head + " 20 CB 00 71 07 20 CB 00 71 08")),
      ToHex(Msg("00 3B 02 00 00 00 1F 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 C0 00 02 01"
                " C0 08 08 FF FF 02 9A FB F4 00 01 20 CB 00 71 09")),
      ToHex(kFlowRateEbgp),
  };
  std::vector<std::string> seen;
  for (const Octets& u : *got) {
    std::string hex = ToHex(u);
    // The reversed prefix order is mapped onto want[0], so either order matches.
    if (hex == ToHex(Msg(shared_head + " 20 CB 00 71 08 20 CB 00 71 07"))) hex = want[0];
    seen.push_back(hex);
  }
  // Sorting both sides leaves the order of the three UPDATEs themselves free.
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> sorted_want = want;
  std::sort(sorted_want.begin(), sorted_want.end());
  EXPECT_EQ(seen, sorted_want);
  // A 1 s wait for a fourth UPDATE is expected to fail.
  EXPECT_FALSE(peer->WaitForUpdates(1, 1s).ok()) << "more than three UPDATEs in the initial dump";
}

// A neighbour that did not negotiate IPv4 flowspec never gets a rule. Additions
// and withdrawals run in key order (flowspec|… before rtbh|…), so the first
// UPDATE it receives must be the rtbh one.
TEST(Updates, NeighbourWithoutFlowspecGetsRtbhOnly) {
  struct Case {
    const char* name;
    bool mp_unicast;
  };
  // Flowspec is turned off in both cases; they differ only in whether a multiprotocol IPv4 unicast
  // capability is offered.
  for (const Case& c : {Case{"multiprotocol IPv4 unicast only", true},
                        Case{"no multiprotocol capability", false}}) {
    SCOPED_TRACE(c.name);
    Daemon d(64500, {{"127.0.0.2", 64501}});
    ASSERT_TRUE(d.Up()) << d.proc().Stderr();
    FakePeerOptions o = d.PeerOptions("127.0.0.2", 64501);
    o.mp_ipv4_unicast = c.mp_unicast;
    o.mp_ipv4_flowspec = false;
    auto peer = FakePeer::Establish(o);
    ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();

    // If the flowspec rule reached this neighbour it would come first in key order and make this
    // comparison fail.
    d.Put(Desired({kFlowRate, Rtbh("203.0.113.7/32")}), 2, 0);
    EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(kRtbhEbgp));
    // The counts describe the desired set, so both entries count as withdrawn though only the rtbh
    // withdrawal reaches this neighbour.
    d.Put(Desired({}), 0, 2);
    EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(kRtbhWithdraw));
  }
}

TEST(Updates, RouteRefreshSendsTheFamilyAgain) {
  Daemon d(64500, {{"127.0.0.2", 64501}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto peer = FakePeer::Establish(d.PeerOptions("127.0.0.2", 64501));
  ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
  d.Put(Desired({kFlowRate, Rtbh("203.0.113.7/32")}), 2, 0);
  // Both initial UPDATEs are drained so the following reads see only the answers to the refreshes.
  auto first = peer->WaitForUpdates(2);
  ASSERT_TRUE(first.ok()) << first.error().message;

  // Each refresh is expected to resend just one entry: the first only the rtbh route, the second
  // only the flowspec rule.
  ASSERT_TRUE(peer->SendRouteRefresh(1, 1).ok());
  EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(kRtbhEbgp));
  ASSERT_TRUE(peer->SendRouteRefresh(1, 133).ok());
  EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(kFlowRateEbgp));
}

// The rtbh route of the first worked example as other neighbours and
// configurations make it: 2-octet AS_PATH (RFC 6793 section 4.2.2, with
// AS_TRANS and AS4_PATH when the own AS does not fit), and a 0.0.0.0 next hop
// replaced by the session's local address.
TEST(Updates, RtbhAttributesFollowTheNeighbourAndNextHop) {
  struct Case {
    const char* name;
    uint32_t own_as;
    bool four_octet_as;
    std::string extra_yaml;
    Octets want;
  };
  const std::string origin = "40 01 01 02 ";
  const std::string next_hop = " 40 03 04 C0 00 02 01 ";
  const std::string community = "C0 08 04 FF FF 02 9A ";
  const std::string nlri = " 20 CB 00 71 07";
  // Each case needs its own daemon because the own AS and the rtbh next hop come from the
  // configuration.
  const Case cases[] = {
      {"two-octet neighbour", 64500, false, "",
       Msg("00 35 02 00 00 00 19 " + origin + "40 02 04 02 01 FB F4" + next_hop + community +
           nlri)},
      {"two-octet neighbour, own AS above 65535", 65536, false, "",
       Msg("00 3E 02 00 00 00 22 " + origin + "40 02 04 02 01 5B A0" + next_hop + community +
           "C0 11 06 02 01 00 01 00 00" + nlri)},
      {"four-octet neighbour, own AS above 65535", 65536, true, "",
       Msg("00 37 02 00 00 00 1B " + origin + "40 02 06 02 01 00 01 00 00" + next_hop + community +
           nlri)},
      {"next hop 0.0.0.0", 64500, true, "rtbh:\n  next_hop: 0.0.0.0\n",
       Msg("00 37 02 00 00 00 1B " + origin + "40 02 06 02 01 00 00 FB F4 40 03 04 7F 00 00 01 " +
           community + nlri)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon d(c.own_as, {{"127.0.0.2", 64501}}, c.extra_yaml);
    ASSERT_TRUE(d.Up()) << d.proc().Stderr();
    FakePeerOptions o = d.PeerOptions("127.0.0.2", 64501);
    // Whether the neighbour offers four-octet AS support is what selects between the two AS_PATH
    // encodings in the cases above.
    o.four_octet_as = c.four_octet_as;
    auto peer = FakePeer::Establish(o);
    ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
    d.Put(Desired({Rtbh("203.0.113.7/32")}), 1, 0);
    EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(c.want));
  }
}

std::string HostName() {
  // The zeroed buffer and the size minus one keep the name NUL-terminated even when truncated; the
  // result is capped at 64 characters.
  char buf[256] = {};
  ::gethostname(buf, sizeof(buf) - 1);
  return std::string(buf).substr(0, 64);
}

TEST(Updates, OpenDependsOnSessionTypeAndOwnAs) {
  struct Case {
    const char* name;
    uint32_t own_as, peer_as;
    uint16_t my_as_field;
    bool software_version;
  };
  const Case cases[] = {
      {"ebgp", 64500, 64501, 64500, false},
      {"ibgp", 64500, 64500, 64500, true},
      {"own as above 65535", 65536, 64501, 23456, false},
  };
  const std::string host = HostName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon d(c.own_as, {{"127.0.0.2", c.peer_as}});
    // Only the speaker's start is awaited, since this test uses no API call.
    ASSERT_TRUE(d.Up(false)) << d.proc().Stderr();
    auto peer = FakePeer::Establish(d.PeerOptions("127.0.0.2", c.peer_as));
    ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
    auto open = testsupport::ParseOpen(peer->daemon_open());
    ASSERT_TRUE(open.ok()) << open.error().message;
    EXPECT_EQ(open->version, 4);
    EXPECT_EQ(open->my_as, c.my_as_field);
    EXPECT_EQ(open->hold_time, 90);
    // The daemon's router ID comes from the configuration's default 127.0.0.1.
    EXPECT_EQ(open->router_id, 0x7f000001u);

    // Expected value: a length octet, the host name's octets, then one zero octet; the name is at
    // most 64 characters, so its length fits the octet.
    Octets fqdn{static_cast<uint8_t>(host.size())};
    fqdn.insert(fqdn.end(), host.begin(), host.end());
    fqdn.push_back(0);
    // Big-endian own AS: 65536 becomes 00 01 00 00 and 64500 becomes 00 00 FB F4.
    Octets own_as{static_cast<uint8_t>(c.own_as >> 24), static_cast<uint8_t>(c.own_as >> 16),
                  static_cast<uint8_t>(c.own_as >> 8), static_cast<uint8_t>(c.own_as)};
    std::vector<std::pair<int, std::string>> want = {{2, ""}, {73, ToHex(fqdn)}};
    // Remembers the position after the first two capabilities, where the software version entry is
    // expected for iBGP only; the comparison checks order as well as content.
    size_t sw_at = want.size();
    want.insert(want.end(), {{1, "00 01 00 01"},
                             {1, "00 01 00 85"},
                             {65, ToHex(own_as)},
                             {5, "00 01 00 01 00 02 00 01 00 85 00 02"}});
    std::vector<std::pair<int, std::string>> got;
    for (const auto& cap : open->capabilities) {
      // Its text varies, so the value is checked only for shape: the first octet equals the
      // remaining length and lies in 1 to 64.
      if (cap.code == 75) {
        // Software Version: a length octet and a text of at most 64 octets;
        // the text itself is the speaker's own.
        EXPECT_TRUE(!cap.value.empty() && cap.value[0] + 1u == cap.value.size() &&
                    cap.value[0] <= 64 && cap.value[0] > 0)
            << ToHex(cap.value);
        got.emplace_back(75, "text");
        continue;
      }
      got.emplace_back(cap.code, ToHex(cap.value));
    }
    if (c.software_version)
      want.insert(want.begin() + static_cast<std::ptrdiff_t>(sw_at), {75, "text"});
    EXPECT_EQ(got, want);
  }
}

TEST(Updates, ShutdownSendsCeasePeerDeconfigured) {
  Daemon d(64500, {{"127.0.0.2", 64501}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto peer = FakePeer::Establish(d.PeerOptions("127.0.0.2", 64501));
  ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
  // A route reaching the neighbour shows that the daemon's side is ESTABLISHED
  // (only an established session is sent a Cease).
  d.Put(Desired({Rtbh("203.0.113.7/32")}), 1, 0);
  EXPECT_EQ(ToHex(OneUpdate(*peer)), ToHex(kRtbhEbgp));
  // The Cease is checked on the neighbour's side before the daemon's exit status.
  d.proc().Signal(SIGTERM);
  auto note = peer->WaitFor(testsupport::BgpType::Notification);
  ASSERT_TRUE(note.ok()) << note.error().message;
  // A 19-octet header plus the error code and subcode octets make the 21 octets needed for the two
  // checks below.
  ASSERT_GE(note->size(), 21u);
  // Octet 19 is the NOTIFICATION error code and octet 20 its subcode; the test expects 6 and 3.
  EXPECT_EQ((*note)[19], 6) << ToHex(*note);
  EXPECT_EQ((*note)[20], 3) << ToHex(*note);
  EXPECT_TRUE(peer->WaitClosed());
  // After a graceful SIGTERM shutdown the daemon is expected to exit 0.
  EXPECT_EQ(d.proc().Wait(), 0) << d.proc().Stderr();
}

}  // namespace
