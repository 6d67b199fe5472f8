// Routes learned from neighbours: selection against own paths and between
// neighbours, and what is passed on to whom.
#include <gtest/gtest.h>

#include <algorithm>

#include "rib_fixture.hpp"
#include "speaker/wire/update.hpp"

namespace speaker::testing {
namespace {

using wire::Ipv4Prefix;

// Next hops are route contents only (documentation addresses).
constexpr uint32_t kNextHopA = 0xC0000202;  // 192.0.2.2

std::string Body(std::vector<wire::Attribute> attrs, std::vector<Ipv4Prefix> nlri,
                 std::vector<Ipv4Prefix> withdrawn = {}) {
  wire::Update u{std::move(withdrawn), std::move(attrs), std::move(nlri)};
  return wire::EncodeUpdate(u).substr(19);
}

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

wire::AsPath Path4(std::vector<uint32_t> asns) {
  return wire::AsPath{{wire::AsSegment{wire::kAsSequence, std::move(asns)}}, true};
}

std::vector<wire::Attribute> Route(std::vector<uint32_t> path, uint32_t next_hop = kNextHopA) {
  return {wire::Origin{0}, Path4(std::move(path)), wire::NextHop{next_hop}};
}

const Ipv4Prefix k10_1{0x0A010000, 16};
const Ipv4Prefix k10_2{0x0A020000, 16};

// Neighbours: A and B eBGP in different ASes, C and D iBGP.
class Learned : public ::testing::Test {
 protected:
  Harness h;
  uint64_t a = h.Up(PeerSetup{.as = 64501, .address = "127.0.0.2", .router_id = 2});
  uint64_t b = h.Up(PeerSetup{.as = 64502, .address = "127.0.0.3", .local = "127.0.0.11"});
  uint64_t c = h.Up(PeerSetup{.as = 64500, .address = "127.0.0.4", .router_id = 4});
  uint64_t d = h.Up(PeerSetup{.as = 64500, .address = "127.0.0.5"});

  void Receive(uint64_t from, const std::string& body) {
    auto n = h.rib().OnUpdate(from, Span(body));
    ASSERT_FALSE(n.has_value()) << int(n->code) << "/" << int(n->subcode);
  }
  std::vector<std::string> Sent(uint64_t id) { return h.TakeHex(id); }
  void Drain() {
    for (uint64_t id : {a, b, c, d}) h.Take(id);
  }
};

// eBGP: own AS prepended, next hop self, no MED; iBGP: next hop and MED kept,
// LOCAL_PREF 100 added. An unknown optional transitive attribute is passed on
// with the Partial bit, a non-transitive one is dropped. Never back to A.
TEST_F(Learned, ReadvertisedFromEbgp) {
  auto attrs = Route({64501});
  attrs.push_back(wire::Med{5});
  attrs.push_back(wire::UnknownAttr{0xC0, 99, "\x01\x02"});
  attrs.push_back(wire::UnknownAttr{0x80, 98, "\x03"});
  Receive(a, Body(attrs, {k10_1}));
  EXPECT_TRUE(Sent(a).empty());
  EXPECT_EQ(Sent(b), std::vector<std::string>{Hex(Bytes(
                         "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 37 02 00 00 00 1D "
                         "40 01 01 00 40 02 0A 02 02 00 00 FB F4 00 00 FB F5 40 03 04 7F 00 00 0B "
                         "E0 63 02 01 02 10 0A 01"))});
  std::vector<std::string> to_ibgp{
      Hex(Bytes("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 41 02 00 00 00 27 "
                "40 01 01 00 40 02 06 02 01 00 00 FB F5 40 03 04 C0 00 02 02 80 04 04 00 00 00 05 "
                "40 05 04 00 00 00 64 E0 63 02 01 02 10 0A 01"))};
  EXPECT_EQ(Sent(c), to_ibgp);
  EXPECT_EQ(Sent(d), to_ibgp);

  // The neighbour's session ends: its routes are withdrawn from the others.
  Receive(a, Body(Route({64501}), {k10_2}));
  Drain();
  h.rib().PeerDown(a);
  const std::string withdraw_both = Hex(Bytes(
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 1D 02 00 06 10 0A 01 10 0A 02 00 00"));
  const std::string withdraw_both_reversed = Hex(Bytes(
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 1D 02 00 06 10 0A 02 10 0A 01 00 00"));
  for (uint64_t id : {b, c, d}) {
    auto msgs = Sent(id);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0] == withdraw_both || msgs[0] == withdraw_both_reversed) << msgs[0];
  }
}

TEST_F(Learned, SplitHorizonAndLoops) {
  // B's AS in the path: not to B.
  Receive(a, Body(Route({64501, 64502}), {k10_1}));
  EXPECT_TRUE(Sent(b).empty());
  EXPECT_EQ(Sent(c).size(), 1u);
  EXPECT_EQ(Sent(d).size(), 1u);
  // iBGP-learned: to eBGP neighbours, never to another iBGP one.
  auto ibgp_route = Route({64510});
  ibgp_route.push_back(wire::LocalPref{200});
  Receive(c, Body(ibgp_route, {k10_2}));
  EXPECT_EQ(Sent(a).size(), 1u);
  EXPECT_EQ(Sent(b).size(), 1u);
  EXPECT_TRUE(Sent(c).empty());
  EXPECT_TRUE(Sent(d).empty());
  // Own AS in the path: ignored, and it replaces what A sent before.
  Receive(a, Body(Route({64501, 64500}), {k10_1}));
  EXPECT_EQ(Sent(c).size(), 1u);  // the withdrawal of A's earlier route
  Receive(a, Body(Route({64501, 64500}), {k10_1}));
  EXPECT_TRUE(Sent(c).empty());
  EXPECT_TRUE(Sent(b).empty());
}

// A learned route competes with an own path for the same /32.
TEST_F(Learned, AgainstOwnPath) {
  const Ipv4Prefix host{0xCB007107, 32};
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  Drain();
  // eBGP-learned (preference 100): the own path stays best, nothing is sent.
  Receive(a, Body(Route({64501}), {host}));
  for (uint64_t id : {a, b, c, d}) EXPECT_TRUE(Sent(id).empty());
  // Withdrawing the own path: the others get A's route instead of nothing.
  ASSERT_TRUE(h.rib().DeletePath(Rtbh("203.0.113.7")).ok());
  EXPECT_EQ(h.Take(a).size(), 1u);  // A held ours; it must not keep it
  auto to_b = h.Take(b);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_NE(to_b[0].find(Bytes("02 02 00 00 FB F4 00 00 FB F5")), std::string::npos);
  EXPECT_EQ(h.Take(c).size(), 1u);

  // iBGP-learned with LOCAL_PREF 200 beats a new own path.
  auto preferred = Route({64510});
  preferred.push_back(wire::LocalPref{200});
  Receive(c, Body(preferred, {host}));
  Drain();
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  for (uint64_t id : {a, b, c, d}) EXPECT_TRUE(Sent(id).empty()) << id;
}

// An own flowspec rule and the same rule learned from a neighbour are one
// entry of the table, also when the own rule's prefix has host bits set: the
// own rule stays best and nothing is sent; withdrawing it hands the entry to
// the learned rule.
TEST_F(Learned, OwnAndLearnedFlowSpecRuleShareOneKey) {
  Flow own;
  own.addr = "203.0.113.5";  // host bits beyond /24
  own.proto = 17;
  own.dport = 53;
  ASSERT_TRUE(h.rib().AddPath(FlowSpec(own)).ok());
  Drain();
  const std::string rule = Bytes("0B 01 18 CB 00 71 03 81 11 05 81 35");
  const auto rate = wire::TrafficRateCommunity(0, 0);
  Receive(a, Body({wire::Origin{0}, Path4({64501}), wire::MpReach{1, 133, "", rule},
                   wire::ExtendedCommunities{{rate}}},
                  {}));
  EXPECT_EQ(h.rib().TableSize(1), 1u);
  for (uint64_t id : {a, b, c, d}) EXPECT_TRUE(Sent(id).empty()) << id;
  ASSERT_TRUE(h.rib().DeletePath(FlowSpec(own)).ok());
  EXPECT_EQ(h.rib().TableSize(1), 1u);
  auto to_b = h.Take(b);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_NE(to_b[0].find(Bytes("80 0E 11 00 01 85 00 00") + rule), std::string::npos)
      << Hex(to_b[0]);
  EXPECT_NE(to_b[0].find(Bytes("02 02 00 00 FB F4 00 00 FB F5")), std::string::npos);
}

// The withdrawals one event makes reach a neighbour as before: flowspec
// withdrawals one UPDATE each, then the unicast ones sharing UPDATEs.
TEST_F(Learned, WithdrawalsOfOneEventShareUpdates) {
  const std::string rule = Bytes("05 01 18 CB 00 71");
  Receive(a, Body({wire::Origin{0}, Path4({64501}), wire::NextHop{kNextHopA},
                   wire::MpReach{1, 133, "", rule}},
                  {k10_1, k10_2}));
  Drain();
  Receive(a, Body({wire::MpUnreach{1, 133, rule}}, {}, {k10_1, k10_2}));
  auto to_b = h.TakeHex(b);
  ASSERT_EQ(to_b.size(), 2u);
  EXPECT_EQ(to_b[0],
            Hex(kMarker + Bytes("00 23 02 00 00 00 0C 80 0F 09 00 01 85 05 01 18 CB 00 71")));
  EXPECT_EQ(to_b[1], Hex(kMarker + Bytes("00 1D 02 00 06 10 0A 01 10 0A 02 00 00")));
}

// Towards a 2-octet-AS neighbour, 4-octet numbers become AS_TRANS with an
// AS4_PATH; from one, AS_PATH and AS4_PATH are merged.
TEST_F(Learned, TwoOctetNeighbour) {
  uint64_t e = h.Up(PeerSetup{.as = 64503, .four_octet = false, .address = "127.0.0.6"});
  Receive(a, Body(Route({64501, 4200000000}), {k10_1}));
  auto to_e = h.Take(e);
  ASSERT_EQ(to_e.size(), 1u);
  EXPECT_NE(to_e[0].find(Bytes("40 02 08 02 03 FB F4 FB F5 5B A0")), std::string::npos)
      << Hex(to_e[0]);
  EXPECT_NE(to_e[0].find(Bytes("C0 11 0E 02 03 00 00 FB F4 00 00 FB F5 FA 56 EA 00")),
            std::string::npos)
      << Hex(to_e[0]);

  Drain();
  std::vector<wire::Attribute> from_e{
      wire::Origin{0}, wire::AsPath{{wire::AsSegment{wire::kAsSequence, {64503, 23456}}}, false},
      wire::NextHop{0xC0000206},
      wire::As4Path{{wire::AsSegment{wire::kAsSequence, {64503, 4200000001}}}}};
  auto n = h.rib().OnUpdate(e, Span(Body(from_e, {k10_2})));
  ASSERT_FALSE(n.has_value());
  auto to_b = h.Take(b);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_NE(to_b[0].find(Bytes("40 02 0E 02 03 00 00 FB F4 00 00 FB F7 FA 56 EA 01")),
            std::string::npos)
      << Hex(to_b[0]);
}

// AGGREGATOR travels with a 4-octet AS where the session allows it, and as
// AS_TRANS plus AS4_AGGREGATOR where it does not (RFC 6793 4.2.2, 4.2.3).
TEST_F(Learned, AggregatorAcrossAsSizes) {
  uint64_t e = h.Up(PeerSetup{.as = 64503, .four_octet = false, .address = "127.0.0.6"});
  std::vector<wire::Attribute> from_e{
      wire::Origin{0},
      wire::AsPath{{wire::AsSegment{wire::kAsSequence, {64503}}}, false},
      wire::NextHop{0xC0000206},
      wire::AtomicAggregate{},
      wire::Aggregator{23456, 0xC0000263, false},
      wire::As4Aggregator{4200000001, 0xC0000263}};
  auto n = h.rib().OnUpdate(e, Span(Body(from_e, {k10_2})));
  ASSERT_FALSE(n.has_value());
  auto to_b = h.Take(b);
  ASSERT_EQ(to_b.size(), 1u);
  EXPECT_NE(to_b[0].find(Bytes("40 06 00 C0 07 08 FA 56 EA 01 C0 00 02 63")), std::string::npos)
      << Hex(to_b[0]);
  EXPECT_EQ(to_b[0].find(Bytes("C0 12")), std::string::npos) << Hex(to_b[0]);

  uint64_t f = h.Up(PeerSetup{.as = 64504, .four_octet = false, .address = "127.0.0.7"});
  auto to_f = h.Take(f);
  ASSERT_EQ(to_f.size(), 1u);
  EXPECT_NE(to_f[0].find(Bytes("C0 07 06 5B A0 C0 00 02 63")), std::string::npos) << Hex(to_f[0]);
  EXPECT_NE(to_f[0].find(Bytes("C0 12 08 FA 56 EA 01 C0 00 02 63")), std::string::npos)
      << Hex(to_f[0]);
}

// Next hop self on a session with an IPv6 local address: the IPv4 route goes
// in MP_REACH_NLRI with that address as a 16-octet next hop.
TEST_F(Learned, NextHopSelfOverIpv6) {
  uint64_t v6 = h.Up(PeerSetup{.as = 64509, .address = "::1", .local = "::1"});
  Receive(a, Body(Route({64501}), {k10_1}));
  auto msgs = h.Take(v6);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find(Bytes("80 0E 18 00 01 01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                               "00 01 00 10 0A 01")),
            std::string::npos)
      << Hex(msgs[0]);
  EXPECT_EQ(msgs[0].find(Bytes("40 03 04")), std::string::npos) << Hex(msgs[0]);
}

// RFC 7606: a malformed attribute withdraws the UPDATE's routes; an UPDATE
// that cannot be parsed returns the NOTIFICATION to send.
TEST_F(Learned, ErrorHandling) {
  Receive(a, Body(Route({64501}), {k10_1}));
  Drain();
  std::string bad = Body(Route({64501}), {k10_1});
  // ORIGIN value 3 (its value octet follows 00 00 <attr len> 40 01 01).
  size_t at = bad.find(Bytes("40 01 01 00"));
  ASSERT_NE(at, std::string::npos);
  bad[at + 3] = 3;
  Receive(a, bad);
  EXPECT_EQ(h.Take(b).size(), 1u);
  EXPECT_EQ(h.Take(c).size(), 1u);

  std::string overrun = Bytes("00 10 00 00");  // withdrawn length beyond the message
  auto n = h.rib().OnUpdate(a, Span(overrun));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->code, 3);
  EXPECT_EQ(n->subcode, 1);
}

// Whatever order the candidates arrive in, the same one wins.
TEST_F(Learned, SelectionIndependentOfOrder) {
  // A has the longer path; B (router id 3) beats E (router id 7). The iBGP
  // observer keeps the winner's next hop, 192.0.2.3.
  const std::string updates[3] = {
      Body(Route({64501, 64520}), {k10_1}),
      Body(Route({64505}, 0xC0000207), {k10_1}),
      Body(Route({64502}, 0xC0000203), {k10_1}),
  };
  std::vector<int> order{0, 1, 2};
  do {
    Harness fresh;
    uint64_t ids[3];
    ids[0] = fresh.Up(PeerSetup{.as = 64501, .address = "127.0.0.2", .router_id = 2});
    ids[1] = fresh.Up(PeerSetup{.as = 64505, .address = "127.0.0.7", .router_id = 7});
    ids[2] = fresh.Up(PeerSetup{.as = 64502, .address = "127.0.0.3", .router_id = 3});
    uint64_t observer = fresh.Up(PeerSetup{.as = 64500, .address = "127.0.0.9"});
    for (int i : order) {
      auto m = fresh.rib().OnUpdate(ids[i], Span(updates[i]));
      ASSERT_FALSE(m.has_value());
    }
    auto msgs = fresh.Take(observer);
    ASSERT_FALSE(msgs.empty());
    EXPECT_NE(msgs.back().find(Bytes("40 03 04 C0 00 02 03")), std::string::npos)
        << "order " << order[0] << order[1] << order[2] << ": " << Hex(msgs.back());
  } while (std::next_permutation(order.begin(), order.end()));
}

// A new neighbour's initial dump holds learned best routes as well.
TEST_F(Learned, InitialDumpIncludesLearnedRoutes) {
  Receive(a, Body(Route({64501}), {k10_1, k10_2}));
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  uint64_t late = h.Up(PeerSetup{.as = 64509, .address = "127.0.0.8"});
  auto msgs = h.Take(late);
  ASSERT_EQ(msgs.size(), 2u);  // A's two prefixes share one UPDATE
  std::string all = msgs[0] + msgs[1];
  bool shared = all.find(Bytes("10 0A 01 10 0A 02")) != std::string::npos ||
                all.find(Bytes("10 0A 02 10 0A 01")) != std::string::npos;
  EXPECT_TRUE(shared) << Hex(all);
}

}  // namespace
}  // namespace speaker::testing
