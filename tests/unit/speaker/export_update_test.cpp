// What neighbours receive for own paths, octet for octet.
#include <gtest/gtest.h>

#include "rib_fixture.hpp"
#include "speaker/wire/route_update.hpp"

namespace speaker::testing {
namespace {

// Checks the exact octets a neighbour receives when the speaker originates and then deletes its
// own path, and the size limits behind them. Each WireCase brings up one peer through Harness,
// adds a Path to the rib and expects one advertisement, then deletes the Path and expects one
// withdrawal. The FlowNlri cases find the flowspec NLRI inside the first message and compare only
// those octets. The remaining tests cover the COMMUNITIES length form, the community cap that
// keeps an UPDATE within 4096 octets, next-hop parsing and substitution, and how unicast
// withdrawals are split. kM is the 16-octet all-ones marker that opens every BGP message.
const std::string kM = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ";

// peer_as equal to own_as makes the session iBGP: those expected messages carry an empty AS_PATH
// and LOCAL_PREF 100 instead of the own AS. four_octet says whether the peer uses 4-octet AS
// numbers. Both strings are hex text that Bytes turns into octets.
struct WireCase {
  const char* name;
  uint32_t own_as;
  uint32_t peer_as;
  bool four_octet;
  Path path;
  std::string advertisement;
  std::string withdrawal;
};

// Protocol 17 (UDP) to port 53. The rate fills the last four octets of the extended community in
// IEEE single-precision form, so Example2(0) gives 00 00 00 00 in FlowDiscard.
Flow Example2(float rate = 125000) {
  Flow f;
  f.proto = 17;
  f.dport = 53;
  f.rate = rate;
  return f;
}

// 0x1C = 28 octets: 19 of header, a 2-octet withdrawn length of 5, the 5-octet /32 prefix and a
// zero 2-octet attribute length.
const std::string kRtbhWithdrawal = kM + "00 1C 02 00 05 20 CB 00 71 07 00 00";
// No withdrawn routes; the flow goes in MP_UNREACH_NLRI (80 0F, 15 octets: AFI 1, SAFI 133,
// 11-octet NLRI), so 19 + 2 + 2 + 18 = 41 = 0x29.
const std::string kFlowWithdrawal =
    kM + "00 29 02 00 00 00 12 80 0F 0F 00 01 85 0B 01 18 CB 00 71 03 81 11 05 81 35";

// Worked through RtbhEbgp: 0x37 = 55 = 19 + 2 + 2 + 27 attribute octets (ORIGIN 4, AS_PATH 9
// holding 00 00 FB F4 = 64500, NEXT_HOP 7, COMMUNITIES 7) + 5 NLRI octets. Attributes appear in
// ascending type-code order in every case. Flowspec cases have no NEXT_HOP and carry the NLRI in
// MP_REACH_NLRI with a zero-length next hop.
std::vector<WireCase> WireCases() {
  return {
      {"RtbhEbgp", 64500, 64501, true, Rtbh("203.0.113.7"),
       kM + "00 37 02 00 00 00 1B 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 C0 00 02 01 "
            "C0 08 04 FF FF 02 9A 20 CB 00 71 07",
       kRtbhWithdrawal},
      {"RtbhIbgp", 64500, 64500, true, Rtbh("203.0.113.7"),
       kM + "00 38 02 00 00 00 1C 40 01 01 02 40 02 00 40 03 04 C0 00 02 01 40 05 04 00 00 00 64 "
            "C0 08 04 FF FF 02 9A 20 CB 00 71 07",
       kRtbhWithdrawal},
      {"RtbhEbgpTwoOctet", 64500, 64501, false, Rtbh("203.0.113.7"),
       kM + "00 35 02 00 00 00 19 40 01 01 02 40 02 04 02 01 FB F4 40 03 04 C0 00 02 01 "
            "C0 08 04 FF FF 02 9A 20 CB 00 71 07",
       kRtbhWithdrawal},
      // AS_TRANS in AS_PATH and the real AS in AS4_PATH, after the others.
      {"RtbhEbgpTwoOctetAsTrans", 65536, 64501, false, Rtbh("203.0.113.7"),
       kM + "00 3E 02 00 00 00 22 40 01 01 02 40 02 04 02 01 5B A0 40 03 04 C0 00 02 01 "
            "C0 08 04 FF FF 02 9A C0 11 06 02 01 00 01 00 00 20 CB 00 71 07",
       kRtbhWithdrawal},
      // An empty path holds no 4-octet AS: no AS4_PATH.
      {"RtbhIbgpTwoOctetLargeAs", 65536, 65536, false, Rtbh("203.0.113.7"),
       kM + "00 38 02 00 00 00 1C 40 01 01 02 40 02 00 40 03 04 C0 00 02 01 40 05 04 00 00 00 64 "
            "C0 08 04 FF FF 02 9A 20 CB 00 71 07",
       kRtbhWithdrawal},
      {"FlowEbgp", 64500, 64501, true, FlowSpec(Example2()),
       kM + "00 43 02 00 00 00 2C 40 01 01 02 40 02 06 02 01 00 00 FB F4 80 0E 11 00 01 85 00 00 "
            "0B 01 18 CB 00 71 03 81 11 05 81 35 C0 10 08 80 06 00 00 47 F4 24 00",
       kFlowWithdrawal},
      {"FlowIbgp", 64500, 64500, true, FlowSpec(Example2()),
       kM + "00 44 02 00 00 00 2D 40 01 01 02 40 02 00 40 05 04 00 00 00 64 80 0E 11 00 01 85 00 "
            "00 0B 01 18 CB 00 71 03 81 11 05 81 35 C0 10 08 80 06 00 00 47 F4 24 00",
       kFlowWithdrawal},
      {"FlowDiscard", 64500, 64501, true, FlowSpec(Example2(0)),
       kM + "00 43 02 00 00 00 2C 40 01 01 02 40 02 06 02 01 00 00 FB F4 80 0E 11 00 01 85 00 00 "
            "0B 01 18 CB 00 71 03 81 11 05 81 35 C0 10 08 80 06 00 00 00 00 00 00",
       kFlowWithdrawal},
      {"FlowEbgpTwoOctetAsTrans", 65536, 64501, false, FlowSpec(Example2()),
       kM + "00 4A 02 00 00 00 33 40 01 01 02 40 02 04 02 01 5B A0 80 0E 11 00 01 85 00 00 "
            "0B 01 18 CB 00 71 03 81 11 05 81 35 C0 10 08 80 06 00 00 47 F4 24 00 "
            "C0 11 06 02 01 00 01 00 00",
       kFlowWithdrawal},
      // An IPv6 next hop moves the route into MP_REACH_NLRI (AFI 1, SAFI 1).
      {"RtbhIpv6NextHop", 64500, 64501, true, Rtbh("203.0.113.7", {0xFFFF029A}, "2001:db8::1"),
       kM + "00 48 02 00 00 00 31 40 01 01 02 40 02 06 02 01 00 00 FB F4 C0 08 04 FF FF 02 9A "
            "80 0E 1A 00 01 01 10 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 00 "
            "20 CB 00 71 07",
       kRtbhWithdrawal},
  };
}

class OwnPathWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(OwnPathWire, AdvertisementAndWithdrawal) {
  const WireCase& c = GetParam();
  Harness h(c.own_as);
  uint64_t peer = h.Up(PeerSetup{.as = c.peer_as, .four_octet = c.four_octet});
  ASSERT_TRUE(h.rib().AddPath(c.path).ok());
  // Comparing against a one-element vector also asserts that exactly one message was queued for
  // the peer.
  EXPECT_EQ(h.TakeHex(peer), std::vector<std::string>{Hex(Bytes(c.advertisement))});
  // Deleting the same Path must yield the withdrawal, which in every case is independent of AS
  // numbers and session kind.
  ASSERT_TRUE(h.rib().DeletePath(c.path).ok());
  EXPECT_EQ(h.TakeHex(peer), std::vector<std::string>{Hex(Bytes(c.withdrawal))});
}

// The case name becomes the test-name suffix, so names must stay unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Examples, OwnPathWire, ::testing::ValuesIn(WireCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The flowspec NLRI as neighbours receive it: host bits cleared, shortest
// value length, components in the order given.
struct NlriCase {
  const char* name;
  Flow flow;
  // Expected NLRI including its leading length octet.
  std::string nlri;
};

class FlowNlri : public ::testing::TestWithParam<NlriCase> {};

TEST_P(FlowNlri, Encoding) {
  Harness h;
  uint64_t peer = h.Up(PeerSetup{});
  ASSERT_TRUE(h.rib().AddPath(FlowSpec(GetParam().flow)).ok());
  auto msgs = h.Take(peer);
  ASSERT_EQ(msgs.size(), 1u);
  // The NLRI follows "80 0E len 00 01 85 00 00".
  std::string_view m = msgs[0];
  // These octets are AFI 1, SAFI 133, a zero next-hop length and the reserved octet; comparing
  // only nlri.size() octets ignores the attributes that follow.
  size_t at = m.find(Bytes("00 01 85 00 00"));
  ASSERT_NE(at, std::string::npos);
  std::string nlri = Bytes(GetParam().nlri);
  EXPECT_EQ(Hex(m.substr(at + 5, nlri.size())), Hex(nlri));
}

// Worked values: Slash26 keeps the top two bits of 77 (0b01001101), giving 0x40 and four prefix
// octets. The operator octet moves from 81 to 91 when the port needs two octets, so 255 takes one
// and 256 takes two. The first octet counts what follows, e.g. AllFields 0x11 = 17 = 5 for the
// prefix + 4 components × 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, FlowNlri,
    ::testing::ValuesIn(std::vector<NlriCase>{
        {"PrefixOnly", Flow{}, "05 01 18 CB 00 71"},
        {"DefaultRoute", Flow{.addr = "0.0.0.0", .len = 0}, "02 01 00"},
        {"HostBitsCleared", Flow{.addr = "203.0.113.5"}, "05 01 18 CB 00 71"},
        {"Slash26", Flow{.addr = "203.0.113.77", .len = 26}, "06 01 1A CB 00 71 40"},
        {"Port255", Flow{.dport = 255}, "08 01 18 CB 00 71 05 81 FF"},
        {"Port256TwoOctets", Flow{.dport = 256}, "09 01 18 CB 00 71 05 91 01 00"},
        {"Port443", Flow{.dport = 443}, "09 01 18 CB 00 71 05 91 01 BB"},
        {"AllFields", Flow{.proto = 6, .dport = 80, .sport = 123, .flags = 0x12},
         "11 01 18 CB 00 71 03 81 06 05 81 50 06 81 7B 09 81 12"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// COMMUNITIES takes the 2-octet length from 64 communities (256 octets) on.
TEST(OwnPathWire, CommunitiesLengthForm) {
  // 63 × 4 = 252 = 0xFC fits a one-octet length under flags C0; 64 × 4 = 256 needs the
  // extended-length flag (C0 | 10 = D0) and two length octets 01 00.
  for (auto [n, header] : {std::pair{63, "C0 08 FC"}, std::pair{64, "D0 08 01 00"}}) {
    Harness h;
    uint64_t peer = h.Up(PeerSetup{});
    ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7", std::vector<uint32_t>(n, 0xFFFF029A))).ok());
    auto msgs = h.Take(peer);
    ASSERT_EQ(msgs.size(), 1u);
    // After ORIGIN (4), AS_PATH (9) and NEXT_HOP (7) at offset 23.
    std::string h4 = Bytes(header);
    // 23 is the 19-octet header plus the two 2-octet length fields.
    EXPECT_EQ(Hex(msgs[0].substr(23 + 20, h4.size())), Hex(h4)) << n << " communities";
  }
}

// 1,009 communities fit every kind of neighbour, even a 2-octet-AS one that
// needs AS_TRANS and AS4_PATH; 1,010 would not and are refused up front.
TEST(OwnPathWire, CommunityBound) {
  // Worst case, a two-octet eBGP peer: 23 + ORIGIN 4 + AS_PATH 7 + NEXT_HOP 7 + COMMUNITIES header
  // 4 + 1009 × 4 + AS4_PATH 9 + NLRI 5 = 4095 ≤ 4096. With 1010 communities it would be 4099.
  Harness h(65536);
  uint64_t two_octet = h.Up(PeerSetup{.as = 64501, .four_octet = false});
  // Same AS as the speaker, so iBGP: an empty AS_PATH and no AS4_PATH, but LOCAL_PREF adds 7
  // octets, for 4089 in all.
  uint64_t ibgp = h.Up(PeerSetup{.as = 65536, .four_octet = false, .address = "127.0.0.3"});
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7", std::vector<uint32_t>(1009, 1))).ok());
  for (uint64_t peer : {two_octet, ibgp}) {
    auto msgs = h.Take(peer);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_LE(msgs[0].size(), 4096u);
  }
  util::Status st = h.rib().AddPath(Rtbh("203.0.113.8", std::vector<uint32_t>(1010, 1)));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "too many communities: 1010 (at most 1009 fit one UPDATE)");
  // The refused path queues nothing for any peer.
  EXPECT_TRUE(h.Take(two_octet).empty());
}

TEST(OwnPathWire, InvalidNextHop) {
  Harness h;
  // Each text is refused, and the message echoes it verbatim after the fixed prefix.
  for (const char* nh : {"192.0.2.", "fe80::1%eth0", ""}) {
    util::Status st = h.rib().AddPath(Rtbh("203.0.113.7", {1}, nh));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, std::string("invalid nexthop address: ") + nh);
  }
}

// An unspecified next hop becomes the local address of each session.
TEST(OwnPathWire, UnspecifiedNextHopIsLocalAddress) {
  Harness h;
  uint64_t ebgp = h.Up(PeerSetup{.as = 64501, .address = "127.0.0.2", .local = "127.0.0.11"});
  uint64_t ibgp = h.Up(PeerSetup{.as = 64500, .address = "127.0.0.3", .local = "127.0.0.12"});
  ASSERT_TRUE(h.rib().AddPath(Rtbh("203.0.113.7", {0xFFFF029A}, "0.0.0.0")).ok());
  for (auto [peer, nh] :
       {std::pair{ebgp, "40 03 04 7F 00 00 0B"}, std::pair{ibgp, "40 03 04 7F 00 00 0C"}}) {
    auto msgs = h.Take(peer);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find(Bytes(nh)), std::string::npos) << Hex(msgs[0]);
  }
}

TEST(UnicastWithdrawals, At814PerMessage) {
  std::vector<std::string> keys;
  for (int i = 0; i < 815; ++i) {
    // Each key is a 5-octet /32 prefix: length 20, then 0A 00 and i as two big-endian octets, so
    // all 815 are distinct.
    keys.push_back(Bytes("20 0A 00") +
                   std::string{static_cast<char>(i >> 8), static_cast<char>(i)});
  }
  std::vector<std::string_view> views(keys.begin(), keys.end());
  std::string out;
  wire::AppendUnicastWithdrawals(out, views);
  auto msgs = SplitMessages(out);
  ASSERT_EQ(msgs.size(), 2u);
  // 23 + 814 × 5 = 4093 fits in 4096; one more prefix would make 4098, so the 815th goes alone
  // into a second message.
  EXPECT_EQ(msgs[0].size(), 23u + 814 * 5);
  EXPECT_EQ(msgs[1].size(), 23u + 5);
}

}  // namespace
}  // namespace speaker::testing
