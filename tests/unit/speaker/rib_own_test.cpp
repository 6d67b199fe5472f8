// Own paths in the RIB: what each operation sends, to whom, and the initial
// dump and route refresh.
#include <gtest/gtest.h>

#include <set>

#include "rib_fixture.hpp"
#include "speaker/wire/update.hpp"

namespace speaker::testing {
namespace {

// "A" for an advertisement, "W" for a withdrawal (Withdrawn Routes or
// MP_UNREACH_NLRI).
std::string Kind(const std::string& m) {
  bool withdrawn = m[19] != 0 || m[20] != 0;
  bool unreach = m.size() > 25 && static_cast<uint8_t>(m[24]) == 15;
  return withdrawn || unreach ? "W" : "A";
}

std::string Kinds(const std::vector<std::string>& msgs) {
  std::string s;
  for (const auto& m : msgs) s += Kind(m);
  return s;
}

struct Op {
  bool add;
  Path path;
  std::string sent;  // kinds of the messages this operation sends
};

struct SequenceCase {
  const char* name;
  std::vector<Op> ops;
};

Flow Rate(float rate, std::string addr = "203.0.113.0") {
  Flow f;
  f.addr = addr;
  f.dport = 53;
  f.rate = rate;
  return f;
}

class OwnPathSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(OwnPathSequence, SendsPerOperation) {
  Harness h;
  uint64_t ebgp = h.Up(PeerSetup{.as = 64501});
  uint64_t ibgp = h.Up(PeerSetup{.as = 64500, .address = "127.0.0.3"});
  int i = 0;
  for (const Op& op : GetParam().ops) {
    util::Status st = op.add ? h.rib().AddPath(op.path) : h.rib().DeletePath(op.path);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(Kinds(h.Take(ebgp)), op.sent) << "operation " << i;
    EXPECT_EQ(Kinds(h.Take(ibgp)), op.sent) << "operation " << i;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rib, OwnPathSequence,
                         ::testing::ValuesIn(std::vector<SequenceCase>{
                             {"IdenticalReAddSendsNothing",
                              {{true, Rtbh("203.0.113.7"), "A"}, {true, Rtbh("203.0.113.7"), ""}}},
                             {"ReplaceSendsOneUpdate",
                              {{true, Rtbh("203.0.113.7", {1}), "A"},
                               {true, Rtbh("203.0.113.7", {2}), "A"},
                               {true, Rtbh("203.0.113.7", {2, 1}), "A"}}},
                             {"DeleteWhateverAttributes",
                              {{true, Rtbh("203.0.113.7", {1}), "A"},
                               {false, Rtbh("203.0.113.7", {2}), "W"}}},
                             {"UnknownDeleteSendsNothing", {{false, Rtbh("203.0.113.7"), ""}}},
                             {"SecondDeleteSendsNothing",
                              {{true, Rtbh("203.0.113.7"), "A"},
                               {false, Rtbh("203.0.113.7"), "W"},
                               {false, Rtbh("203.0.113.7"), ""}}},
                             {"FlowRateChangeReplaces",
                              {{true, FlowSpec(Rate(100)), "A"}, {true, FlowSpec(Rate(0)), "A"}}},
                             // Host bits of the prefix are not part of the NLRI.
                             {"FlowHostBitsSameRule",
                              {{true, FlowSpec(Rate(100)), "A"},
                               {true, FlowSpec(Rate(100, "203.0.113.5")), ""},
                               {false, FlowSpec(Rate(0, "203.0.113.9")), "W"}}},
                             {"RtbhAndFlowIndependent",
                              {{true, Rtbh("203.0.113.7"), "A"},
                               {true, FlowSpec(Rate(0)), "A"},
                               {false, Rtbh("203.0.113.7"), "W"},
                               {false, FlowSpec(Rate(0)), "W"}}},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwnPaths, MalformedPathsAreRefused) {
  Harness h;
  Path wrong_family = Rtbh("203.0.113.7");
  wrong_family.safi = 133;
  Path v6 = Rtbh("2001:db8::1");
  Path bad_origin = Rtbh("203.0.113.7");
  bad_origin.attrs[0] = OriginAttr{3};
  Path no_next_hop = Rtbh("203.0.113.7");
  no_next_hop.attrs.erase(no_next_hop.attrs.begin() + 1);
  for (const Path& p : {wrong_family, v6, bad_origin, no_next_hop}) {
    EXPECT_FALSE(h.rib().AddPath(p).ok());
  }
  EXPECT_EQ(h.rib().InternedAttributeSets(), 0u);
}

// Only families negotiated on the session reach it, for single operations
// and for the initial dump alike.
TEST(OwnPaths, OnlyNegotiatedFamilies) {
  Harness h;
  uint64_t unicast_only = h.Up(PeerSetup{.flowspec = false});
  uint64_t flow_only = h.Up(PeerSetup{.unicast = false, .address = "127.0.0.3"});
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  ASSERT_TRUE(h.rib().AddPath(FlowSpec(Flow{})).ok());
  EXPECT_EQ(h.Take(unicast_only).size(), 1u);
  EXPECT_EQ(h.Take(flow_only).size(), 1u);
  uint64_t late_unicast = h.Up(PeerSetup{.flowspec = false, .address = "127.0.0.4"});
  uint64_t late_flow = h.Up(PeerSetup{.unicast = false, .address = "127.0.0.5"});
  auto u = h.Take(late_unicast);
  auto f = h.Take(late_flow);
  ASSERT_EQ(u.size(), 1u);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(u[0].find(Bytes("20 CB 00 71 07")), std::string::npos);
  EXPECT_NE(f[0].find(Bytes("00 01 85")), std::string::npos);
}

// The initial dump: rtbh routes with the same attributes share UPDATEs, as
// many /32 as fit 4,073 octets less the attributes; each flowspec rule has
// its own. Route refresh sends the family again, grouped the same way.
TEST(OwnPaths, InitialDumpGrouping) {
  Harness h;
  for (int i = 0; i < 815; ++i) {
    std::string addr = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_TRUE(h.rib().AddPath(Rtbh(addr)).ok());
  }
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7", {1})).ok());
  ASSERT_TRUE(h.rib().AddPath(FlowSpec(Rate(0))).ok());
  ASSERT_TRUE(h.rib().AddPath(FlowSpec(Rate(0, "198.51.100.0"))).ok());
  uint64_t peer = h.Up(PeerSetup{});
  auto check = [&](const std::vector<std::string>& msgs, size_t flows) {
    std::vector<size_t> unicast_sizes;
    size_t flow_msgs = 0;
    for (const auto& m : msgs) {
      if (m.find(Bytes("80 0E")) != std::string::npos) {
        ++flow_msgs;
      } else {
        unicast_sizes.push_back(m.size());
      }
    }
    std::sort(unicast_sizes.begin(), unicast_sizes.end());
    // 27 attribute octets: (4073 - 27) / 5 = 809 prefixes, then 6; the
    // route with other communities alone.
    EXPECT_EQ(unicast_sizes,
              (std::vector<size_t>{23 + 27 + 5, 23 + 27 + 6 * 5, 23 + 27 + 809 * 5}));
    EXPECT_EQ(flow_msgs, flows);
  };
  check(h.Take(peer), 2);
  h.rib().OnRouteRefresh(peer, 1, 1);
  check(h.Take(peer), 0);
  h.rib().OnRouteRefresh(peer, 1, 133);
  EXPECT_EQ(h.Take(peer).size(), 2u);
  h.rib().OnRouteRefresh(peer, 2, 1);
  EXPECT_TRUE(h.Take(peer).empty());
}

// 100,000 routes with one attribute set share one interned copy; the dump
// packs them 809 to an UPDATE.
TEST(OwnPaths, ManyRoutesShareAttributes) {
  Harness h;
  Path p = Rtbh("10.0.0.0");
  auto& prefix = std::get<IPv4Prefix>(p.nlri);
  for (uint32_t i = 0; i < 100000; ++i) {
    prefix.address = netaddr::Addr::FromV4(0x0A000000 + i).String();
    ASSERT_TRUE(h.rib().AddPath(p).ok());
  }
  EXPECT_EQ(h.rib().InternedAttributeSets(), 1u);
  uint64_t peer = h.Up(PeerSetup{});
  EXPECT_EQ(h.Take(peer).size(), (100000u + 808) / 809);
  for (uint32_t i = 0; i < 100000; ++i) {
    prefix.address = netaddr::Addr::FromV4(0x0A000000 + i).String();
    ASSERT_TRUE(h.rib().DeletePath(p).ok());
  }
  EXPECT_EQ(h.rib().InternedAttributeSets(), 0u);
  EXPECT_EQ(h.Take(peer).size(), 100000u);
}

TEST(OwnPaths, SessionDownGetsNothingMore) {
  Harness h;
  uint64_t a = h.Up(PeerSetup{});
  uint64_t b = h.Up(PeerSetup{.address = "127.0.0.3"});
  h.rib().PeerDown(a);
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  EXPECT_TRUE(h.Take(a).empty());
  EXPECT_EQ(h.Take(b).size(), 1u);
  h.rib().Clear();
  ASSERT_TRUE(h.rib().DeletePath(Rtbh("203.0.113.7")).ok());
  EXPECT_TRUE(h.Take(b).empty());
  EXPECT_EQ(h.rib().InternedAttributeSets(), 0u);
}

}  // namespace
}  // namespace speaker::testing

namespace speaker::testing {
namespace {

// A neighbour that stops taking its output costs at most the bound of pending
// operations: past it, its list is dropped and it is told once (its session
// then ends with Cease 6/8). One that takes its output is never told. When
// the first comes back it gets the whole table. Until a neighbour has begun
// to take its initial table, changes cost it nothing: the walk over the
// table will carry them.
TEST(OwnPaths, PendingBound) {
  constexpr size_t kBound = 100;
  Harness h(64500, kBound);
  uint64_t reader = h.Up(PeerSetup{});
  uint64_t stalled = h.Up(PeerSetup{.address = "127.0.0.3"});
  ASSERT_TRUE(h.rib().AddPath(Rtbh("10.1.0.1")).ok());
  EXPECT_EQ(h.rib().Pending(stalled), 2u);  // its initial table, both families
  h.Take(reader);
  EXPECT_EQ(h.Take(stalled).size(), 1u);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(h.rib().AddPath(Rtbh("10.0.0." + std::to_string(i % 250), {uint32_t(i)})).ok());
    EXPECT_EQ(h.Take(reader).size(), 1u);
    EXPECT_LE(h.rib().Pending(stalled), kBound);
  }
  EXPECT_EQ(h.overflows(reader), 0);
  EXPECT_EQ(h.overflows(stalled), 1);
  EXPECT_EQ(h.rib().Pending(stalled), 0u);
  EXPECT_TRUE(h.Take(stalled).empty());
  h.rib().PeerDown(stalled);
  uint64_t back = h.Up(PeerSetup{.address = "127.0.0.3"});
  EXPECT_EQ(h.Take(back).size(), 251u);  // every route has communities of its own
  EXPECT_EQ(h.overflows(back), 0);
}

// What a neighbour holds after its initial table and the changes made while
// it was still being walked equals the table: a key the walk has not reached
// is sent as it is when reached, one it has passed gets the change after.
TEST(OwnPaths, ChangesDuringTheInitialTable) {
  Harness h;
  auto addr = [](int i) {
    return "10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  };
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(h.rib().AddPath(Rtbh(addr(i), {uint32_t(i % 3)})).ok());
  uint64_t peer = h.Up(PeerSetup{});
  std::string out;
  ASSERT_TRUE(h.rib().Produce(peer, out, 2000));  // part of the walk
  std::set<std::string> expected;
  for (int i = 0; i < 3000; ++i) expected.insert(addr(i));
  for (int i : {1, 1500, 2999}) {  // behind and ahead of the walk
    ASSERT_TRUE(h.rib().DeletePath(Rtbh(addr(i), {uint32_t(i % 3)})).ok());
    expected.erase(addr(i));
  }
  for (int i : {3000, 3001}) {
    ASSERT_TRUE(h.rib().AddPath(Rtbh(addr(i))).ok());
    expected.insert(addr(i));
  }
  while (h.rib().Produce(peer, out, out.size() + 1000)) {
  }
  std::set<std::string> held;
  for (const auto& m : SplitMessages(out)) {
    auto u = wire::DecodeUpdate(wire::AsBytes(std::string_view(m).substr(19)), {});
    ASSERT_EQ(u.verdict, wire::Verdict::kOk);
    for (auto p : u.withdrawn) EXPECT_EQ(held.erase(netaddr::Addr::FromV4(p.addr).String()), 1u);
    for (auto p : u.nlri) EXPECT_TRUE(held.insert(netaddr::Addr::FromV4(p.addr).String()).second);
  }
  EXPECT_EQ(held, expected);
}

// With graceful restart on, each family's initial table is followed by its
// End-of-RIB, also when the table is empty; later changes and a
// ROUTE-REFRESH send none. Off, nothing marks the end.
TEST(OwnPaths, EndOfRibAfterEachInitialTable) {
  const std::string kUnicastEor = Hex(kMarker + Bytes("00 17 02 00 00 00 00"));
  const std::string kFlowEor = Hex(kMarker + Bytes("00 1D 02 00 00 00 06 80 0F 03 00 01 85"));
  struct Case {
    const char* name;
    bool end_of_rib;
    bool unicast, flowspec, routes;
    std::string kinds;  // A advertisement, U / F the unicast / flowspec marker
  };
  const Case cases[] = {
      {"both families", true, true, true, true, "AUAF"},
      {"empty tables", true, true, true, false, "UF"},
      {"unicast only", true, true, false, true, "AU"},
      {"off", false, true, true, true, "AA"},
      {"off, empty", false, true, true, false, ""},
  };
  for (const Case& c : cases) {
    Harness h;
    if (c.routes) {
      ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
      ASSERT_TRUE(h.rib().AddPath(FlowSpec(Rate(0))).ok());
    }
    uint64_t peer =
        h.Up(PeerSetup{.unicast = c.unicast, .flowspec = c.flowspec, .end_of_rib = c.end_of_rib});
    std::string kinds;
    for (const std::string& m : h.TakeHex(peer)) {
      kinds += m == kUnicastEor ? "U" : m == kFlowEor ? "F" : "A";
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.9")).ok());
    h.rib().OnRouteRefresh(peer, 1, 1);
    for (const std::string& m : h.TakeHex(peer)) {
      EXPECT_NE(m, kUnicastEor) << c.name;
      EXPECT_NE(m, kFlowEor) << c.name;
    }
  }
}

// A neighbour is told once that output waits, and again only after it has
// taken everything.
TEST(OwnPaths, WakeOncePerBacklog) {
  Harness h;
  uint64_t peer = h.Up(PeerSetup{});
  EXPECT_EQ(h.wakes(peer), 1);  // its initial table
  h.Take(peer);
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7")).ok());
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.8")).ok());
  EXPECT_EQ(h.wakes(peer), 2);
  h.Take(peer);
  ASSERT_TRUE(h.rib().DeletePath(Rtbh("203.0.113.8")).ok());
  EXPECT_EQ(h.wakes(peer), 3);
}

}  // namespace
}  // namespace speaker::testing
