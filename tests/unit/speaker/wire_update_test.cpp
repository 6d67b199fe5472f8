// UPDATE encoding: the daemon's rtbh and flowspec messages octet for octet,
// built from the attribute model, and decoded back from the same octets.
#include <gtest/gtest.h>

#include "speaker/wire/route_update.hpp"
#include "speaker/wire/update.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::kMarker;
using wiretest::ToHex;

// The AS number that the eBGP path, the traffic-rate community in TrafficRateValues and several
// AS_PATH cases put on the wire.
constexpr uint32_t kOwnAs = 64500;
const Ipv4Prefix kVictim{0xCB007107, 32};  // 203.0.113.7/32
const Origin kIncomplete{kOriginIncomplete};
// One AS_SEQUENCE holding only the own AS; the true flag selects four-octet AS numbers, as the
// FourOctet and TwoOctetWithAsTrans cases in AsPathForms show.
const AsPath kEbgpPath{{{kAsSequence, {kOwnAs}}}, true};
// An empty path for the iBGP vectors; it still encodes as an AS_PATH attribute with zero length.
const AsPath kIbgpPath{{}, true};
const NextHop kDiscard{0xC0000201};          // 192.0.2.1
const Communities kBlackhole{{0xFFFF029A}};  // 65535:666

// 203.0.113.0/24, protocol 17, destination port 53.
FlowSpecNlri DnsRule() {
  // Each component is a type, a prefix value and length, and a list of operator/value pairs; the
  // prefix component uses no operators and the others no prefix.
  return {{{flow::kDestinationPrefix, 0xCB007100, 24, {}},
           {flow::kIpProtocol, 0, 0, {{flow::kOpEq, 17}}},
           {flow::kDestinationPort, 0, 0, {{flow::kOpEq, 53}}}}};
}
std::string DnsRuleNlri() {
  // Assumes the rule encodes; every flowspec vector embeds these octets in both MP_REACH and
  // MP_UNREACH.
  return EncodeFlowSpecNlri(DnsRule()).value();
}
ExtendedCommunities Rate(float bytes_per_second) {
  // A single traffic-rate extended community with AS 0; TrafficRateValues shows 125000 encoding as
  // float octets 47F42400, and Rate(0) is the rate used by the discard vector.
  return {{TrafficRateCommunity(0, bytes_per_second)}};
}

// One worked example: the decoder needs ibgp to choose session rules, and bytes is the whole
// message including the 16-octet marker.
struct UpdateVector {
  const char* name;
  bool ibgp;
  Update update;
  std::string bytes;
};

std::vector<UpdateVector> Vectors() {
  // The eBGP flowspec vectors share everything up to the MP_REACH attribute, so the total length
  // (0x43 = 67) and attribute length (0x2C = 44) already count the octets appended after it.
  const std::string flow_ebgp_head =
      kMarker + Hex("0043 02 0000 002C 40010102 4002060201 0000FBF4");
  const std::string flow_mp = Hex("800E11 000185 0000 0B 0118CB0071 038111 058135");
  return {
      {"RtbhEbgp",
       false,
       {{}, {kIncomplete, kEbgpPath, kDiscard, kBlackhole}, {kVictim}},
       kMarker + Hex("0037 02 0000 001B 40010102 40020602010000FBF4 400304C0000201"
                     "C00804FFFF029A 20CB007107")},
      {"RtbhIbgp",
       true,
       {{}, {kIncomplete, kIbgpPath, kDiscard, LocalPref{100}, kBlackhole}, {kVictim}},
       kMarker + Hex("0038 02 0000 001C 40010102 400200 400304C0000201 40050400000064"
                     "C00804FFFF029A 20CB007107")},
      {"RtbhWithdrawal", false, {{kVictim}, {}, {}}, kMarker + Hex("001C 02 0005 20CB007107 0000")},
      {"FlowSpecEbgp",
       false,
       {{}, {kIncomplete, kEbgpPath, MpReach{1, 133, "", DnsRuleNlri()}, Rate(125000)}, {}},
       flow_ebgp_head + flow_mp + Hex("C01008 80060000 47F42400")},
      {"FlowSpecIbgp",
       true,
       {{},
        {kIncomplete, kIbgpPath, LocalPref{100}, MpReach{1, 133, "", DnsRuleNlri()}, Rate(125000)},
        {}},
       kMarker + Hex("0044 02 0000 002D 40010102 400200 40050400000064") + flow_mp +
           Hex("C01008 80060000 47F42400")},
      {"FlowSpecDiscard",
       false,
       {{}, {kIncomplete, kEbgpPath, MpReach{1, 133, "", DnsRuleNlri()}, Rate(0)}, {}},
       flow_ebgp_head + flow_mp + Hex("C01008 80060000 00000000")},
      {"FlowSpecWithdrawal",
       false,
       {{}, {MpUnreach{1, 133, DnsRuleNlri()}}, {}},
       kMarker + Hex("0029 02 0000 0012 800F0F 000185 0B0118CB0071038111058135")},
  };
}

class WireUpdateVector : public testing::TestWithParam<UpdateVector> {};

TEST_P(WireUpdateVector, EncodesToTheOctets) {
  const UpdateVector& v = GetParam();
  // Comparing hex strings makes a mismatch print readable octets rather than raw bytes.
  EXPECT_EQ(ToHex(EncodeUpdate(v.update)), ToHex(v.bytes));
  // The size function must predict the length without encoding, so it is checked against the same
  // octets.
  EXPECT_EQ(EncodedUpdateSize(v.update), v.bytes.size());
}

TEST_P(WireUpdateVector, DecodesFromTheOctets) {
  const UpdateVector& v = GetParam();
  // Framing must claim exactly the vector's length before the body is decoded.
  ASSERT_EQ(ParseFrame(AsBytes(v.bytes)).length, v.bytes.size());
  DecodedUpdate d = DecodeUpdate(wiretest::Body(v.bytes), {true, v.ibgp});
  // On failure, the first fault's reason is printed, if there is one.
  ASSERT_EQ(d.verdict, Verdict::kOk) << (d.faults.empty() ? "" : d.faults[0].reason);
  EXPECT_EQ(d.withdrawn, v.update.withdrawn);
  EXPECT_EQ(d.nlri, v.update.nlri);
  // The decoder reports MP_REACH and MP_UNREACH in their own fields, so only the other attributes
  // are expected in d.attributes, in their original order.
  std::vector<Attribute> plain;
  for (const auto& a : v.update.attributes) {
    if (auto* r = std::get_if<MpReach>(&a)) {
      EXPECT_EQ(d.mp_reach, *r);
      // Each vector carries one flow rule, so the split list has exactly one entry: the encoded
      // NLRI itself.
      EXPECT_EQ(d.mp_reach_flows, std::vector<std::string>{r->nlri});
    } else if (auto* u = std::get_if<MpUnreach>(&a)) {
      EXPECT_EQ(d.mp_unreach, *u);
      EXPECT_EQ(d.mp_unreach_flows, std::vector<std::string>{u->nlri});
    } else {
      plain.push_back(a);
    }
  }
  EXPECT_EQ(d.attributes, plain);
}

// Test names come from each vector's name field.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, WireUpdateVector, testing::ValuesIn(Vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireUpdate, TrafficRateValues) {
  EXPECT_EQ(ToHex(std::string(AsText(Bytes(TrafficRateCommunity(0, 125000.0f))))),
            "80 06 00 00 47 F4 24 00");
  auto ec = TrafficRateCommunity(64500, 0.0f);
  // The AS occupies the two octets after the 80 06 type (64500 = 0xFBF4) and the rate the last
  // four.
  EXPECT_EQ(ToHex(std::string(AsText(Bytes(ec)))), "80 06 FB F4 00 00 00 00");
  EXPECT_TRUE(IsTrafficRate(ec));
  EXPECT_EQ(TrafficRateOf(TrafficRateCommunity(0, 125000.0f)), 125000.0f);
}

// RFC 4271 4.3: the extended-length bit appears exactly when the value needs
// two length octets; 64 communities are 256 octets.
TEST(WireUpdate, ExtendedLengthFromAValueOf256Octets) {
  struct Case {
    size_t count;
    std::string head;
  };
  // 63 communities are 252 octets and fit one length octet (FC); 64 are 256 and need two (01 00),
  // which sets the 0x10 extended-length bit, turning C0 into D0.
  for (const Case& c : {Case{63, Hex("C0 08 FC")}, Case{64, Hex("D0 08 0100")}}) {
    Communities many{std::vector<uint32_t>(c.count, 0xFFFF029A)};
    std::string enc = EncodeAttributes(std::vector<Attribute>{many});
    EXPECT_EQ(ToHex(enc.substr(0, c.head.size())), ToHex(c.head)) << c.count;
    EXPECT_EQ(enc.size(), c.head.size() + 4 * c.count);
    EXPECT_EQ(AttributeSize(many), enc.size());

    // Decoding takes either form back to the same attribute.
    std::string body = Hex("0000") + std::string(2, '\0') + enc;
    body[2] = static_cast<char>(enc.size() >> 8);
    body[3] = static_cast<char>(enc.size() & 0xFF);
    DecodedUpdate d = DecodeUpdate(AsBytes(body), {});
    ASSERT_EQ(d.verdict, Verdict::kOk);
    EXPECT_EQ(d.attributes, std::vector<Attribute>{many});
  }
}

TEST(WireUpdate, AsPathForms) {
  const AsSegment seq{kAsSequence, {65536, 64500}};
  struct Case {
    const char* name;
    Attribute attr;
    std::string bytes;
  };
  const Case cases[] = {
      {"FourOctet", AsPath{{seq}, true}, Hex("40 02 0A 02 02 00010000 0000FBF4")},
      // RFC 6793 4.2.2: ASes above 65535 become AS_TRANS in the 2-octet form.
      {"TwoOctetWithAsTrans", AsPath{{seq}, false}, Hex("40 02 06 02 02 5BA0 FBF4")},
      {"As4Path", As4Path{{seq}}, Hex("C0 11 0A 02 02 00010000 0000FBF4")},
      {"Empty", AsPath{{}, false}, Hex("40 02 00")},
      {"AggregatorTwoOctet", Aggregator{65536, 0x0A000001, false}, Hex("C0 07 06 5BA0 0A000001")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(EncodeAttributes(std::vector<Attribute>{c.attr})), ToHex(c.bytes)) << c.name;
  }
  // A segment longer than 255 ASes is split.
  AsPath longer{{{kAsSequence, std::vector<uint32_t>(256, 1)}}, false};
  std::string enc = EncodeAttributes(std::vector<Attribute>{longer});
  // The first segment holds 255 ASes; 516 octets exceed 255, so the flags gain the extended-length
  // bit (40 becomes 50).
  EXPECT_EQ(ToHex(enc.substr(0, 5)), "50 02 02 04 02");  // 2 + 510 + 2 + 2 = 516 octets
  // Past flags, type, two length octets, the first segment header and its 510 AS octets, a second
  // sequence segment begins with a count of 1.
  EXPECT_EQ(ToHex(enc.substr(4 + 2 + 510, 2)), "02 01");
}

TEST(WireUpdate, MergesAs4PathIntoTwoOctetPath) {
  // RFC 6793 4.2.3: AS_PATH 100 23456 23456, AS4_PATH 65536 70000.
  std::vector<AsSegment> two{{kAsSequence, {100, kAsTrans, kAsTrans}}};
  std::vector<AsSegment> four{{kAsSequence, {65536, 70000}}};
  // AS_PATH has three ASes and AS4_PATH two, so the leading 3 - 2 = 1 AS (100) is kept and the
  // rest is replaced, giving two segments.
  auto merged = MergeAs4Path(two, four);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].asns, (std::vector<uint32_t>{100}));
  EXPECT_EQ(merged[1].asns, (std::vector<uint32_t>{65536, 70000}));
  EXPECT_TRUE(AsPathContains(merged, 70000));
  EXPECT_FALSE(AsPathContains(merged, kAsTrans));
  // An AS4_PATH longer than the AS_PATH is ignored.
  EXPECT_EQ(MergeAs4Path({{kAsSequence, {100}}}, four),
            (std::vector<AsSegment>{{kAsSequence, {100}}}));
}

TEST(WireUpdate, UnknownAttributesWhenPassedOn) {
  // Flags 0xC0 mark an optional transitive attribute of unknown type 32 with a 12-octet value.
  UnknownAttr transitive{0xC0, 32, Hex("0000FBF4 00000001 00000002")};
  auto kept = ForReadvertisement(transitive);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->flags, 0xE0);  // Partial bit added
  EXPECT_EQ(ToHex(EncodeAttributes(std::vector<Attribute>{*kept}).substr(0, 3)), "E0 20 0C");
  // Flags 0x80 mark an optional non-transitive attribute, which is dropped rather than passed on.
  EXPECT_FALSE(ForReadvertisement(UnknownAttr{0x80, 9, Hex("0A000001")}).has_value());
}

TEST(WireUpdate, PackingWithSharedAttributes) {
  // Many /32s behind one encoded attribute block, sized before writing.
  std::string attrs =
      EncodeAttributes(std::vector<Attribute>{kIncomplete, kEbgpPath, kDiscard, kBlackhole});
  std::vector<Ipv4Prefix> nlri;
  for (uint32_t i = 0; i < 3; ++i) nlri.push_back({0xCB007100 + i, 32});
  std::string out;
  // The attribute block is encoded once and reused; the size overload takes only its length.
  AppendUpdate(out, {}, attrs, nlri);
  EXPECT_EQ(out.size(), EncodedUpdateSize({}, attrs.size(), nlri));
  // 19 header octets, 2 + 2 for the withdrawn and attribute lengths, 27 attribute octets, and
  // three /32 prefixes of 5 octets each.
  EXPECT_EQ(out.size(), 19u + 4u + 27u + 15u);
  DecodedUpdate d = DecodeUpdate(wiretest::Body(out), {});
  EXPECT_EQ(d.verdict, Verdict::kOk);
  EXPECT_EQ(d.nlri, nlri);
}

TEST(WireUpdate, PrefixNlriUsesMinimalOctetsAndClearsHostBits) {
  struct Case {
    Ipv4Prefix in;
    std::string bytes;
    Ipv4Prefix decoded;
  };
  // Only ceil(length / 8) address octets are written, and host bits are cleared: .77 (0x4D) under
  // /26 becomes 0x40, and /0 is the length octet alone.
  const Case cases[] = {
      {{0, 0}, Hex("00"), {0, 0}},
      {{0xCB007107, 24}, Hex("18 CB0071"), {0xCB007100, 24}},
      {{0xCB00714D, 26}, Hex("1A CB007140"), {0xCB007140, 26}},
      {{0x0A000000, 8}, Hex("08 0A"), {0x0A000000, 8}},
      {{0xCB007107, 32}, Hex("20 CB007107"), {0xCB007107, 32}},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendPrefix(out, c.in);
    EXPECT_EQ(ToHex(out), ToHex(c.bytes));
    EXPECT_EQ(DecodePrefixes(AsBytes(out)), std::vector<Ipv4Prefix>{c.decoded});
  }
  EXPECT_FALSE(DecodePrefixes(AsBytes(Hex("21 01020304 05"))).has_value());  // /33
  // A /24 needs three address octets but only two follow.
  EXPECT_FALSE(DecodePrefixes(AsBytes(Hex("18 CB00"))).has_value());         // cut short
}

// End-of-RIB (RFC 4724 2): the empty UPDATE for IPv4 unicast, an UPDATE
// with only an empty MP_UNREACH_NLRI for flowspec; both decode as markers
// that carry no route.
TEST(WireUpdate, EndOfRibOctets) {
  struct Case {
    uint16_t afi;
    uint8_t safi;
    std::string bytes;
  };
  // IPv4 unicast end-of-RIB has both length fields zero; flowspec's carries an MP_UNREACH with
  // only AFI 1 and SAFI 133.
  const Case cases[] = {
      {1, 1, kMarker + Hex("0017 02 0000 0000")},
      {1, 133, kMarker + Hex("001D 02 0000 0006 800F03 000185")},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEndOfRib(out, c.afi, c.safi);
    EXPECT_EQ(ToHex(out), ToHex(c.bytes)) << int(c.safi);
    DecodedUpdate d = DecodeUpdate(wiretest::Body(out), {});
    EXPECT_EQ(d.verdict, Verdict::kOk) << int(c.safi);
    EXPECT_TRUE(d.withdrawn.empty() && d.nlri.empty() && d.attributes.empty());
    EXPECT_TRUE(d.mp_unreach_flows.empty());
    // Only the flowspec marker carries an MP_UNREACH, and it names no flows.
    EXPECT_EQ(d.mp_unreach.has_value(), c.safi == 133);
  }
}

}  // namespace
}  // namespace speaker::wire
