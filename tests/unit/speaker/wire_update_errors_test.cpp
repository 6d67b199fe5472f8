// UPDATE decoding faults and their RFC 7606 verdicts.
#include <gtest/gtest.h>

#include "speaker/wire/update.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::kMarker;
using wiretest::ToHex;

// Short names for the verdicts used in the tables below.
const Verdict kOk = Verdict::kOk;
const Verdict kDiscard = Verdict::kAttributeDiscard;
const Verdict kWithdraw = Verdict::kTreatAsWithdraw;
const Verdict kReset = Verdict::kSessionReset;

// The rtbh UPDATE sent to an eBGP neighbour; offsets below count from its
// first marker octet.
const std::string kRtbh = kMarker + Hex("0037 02 0000 001B"
                                        "40010102"            // 23: ORIGIN
                                        "40020602010000FBF4"  // 27: AS_PATH
                                        "400304C0000201"      // 36: NEXT_HOP
                                        "C00804FFFF029A"      // 43: COMMUNITIES
                                        "20CB007107");        // 50: NLRI

struct Corruption {
  const char* name;
  size_t offset;
  uint8_t value;
  Verdict verdict;
  // notification is compared only when the verdict is kReset.
  Notification notification = {};  // kReset only
};

class WireUpdateCorruption : public testing::TestWithParam<Corruption> {};

TEST_P(WireUpdateCorruption, Verdict) {
  const Corruption& c = GetParam();
  std::string m = kRtbh;
  m[c.offset] = static_cast<char>(c.value);
  // {true, false} is the same option pair as the LocalPrefFromEbgp case, where LOCAL_PREF is
  // discarded. {true, true} accepts it.
  DecodedUpdate d = DecodeUpdate(wiretest::Body(m), {true, false});
  // Verdicts are compared as names, so a mismatch prints readable text.
  EXPECT_EQ(VerdictName(d.verdict), std::string(VerdictName(c.verdict)));
  if (c.verdict == kReset) {
    EXPECT_EQ(d.notification.code, c.notification.code);
    EXPECT_EQ(d.notification.subcode, c.notification.subcode);
    EXPECT_EQ(ToHex(d.notification.data), ToHex(c.notification.data));
  }
}

// Offsets 19–20 hold the withdrawn length and 21–22 the attribute length 0x1B = 27. A withdrawn
// length of 256 or 1, or an attribute length of 255, breaks the layout (3/1). 0x1C = 28 swallows
// the NLRI's first octet (3/10). ORIGIN flags, type, length and value sit at 23–26. AS_PATH starts
// at 27, with segment type at 30 and count at 31. NEXT_HOP starts at 36 with its address from 39,
// and COMMUNITIES starts at 43. At 50, 33 is too long, while 0x18 = 24 leaves 07 as a second
// prefix with no octet behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireUpdateCorruption,
    testing::Values(
        Corruption{"Unchanged", 26, 0x02, kOk},
        Corruption{"WithdrawnLengthBeyondMessage", 19, 0x01, kReset, {3, 1, ""}},
        Corruption{"WithdrawnLengthShiftsAttributeLength", 20, 0x01, kReset, {3, 1, ""}},
        Corruption{"AttributeLengthBeyondMessage", 22, 0xFF, kReset, {3, 1, ""}},
        Corruption{"AttributeLengthSwallowsNlri", 22, 0x1C, kReset, {3, 10, ""}},
        Corruption{"OriginOptionalFlag", 23, 0xC0, kWithdraw},
        Corruption{"OriginExtendedLengthOverruns", 23, 0x50, kWithdraw},
        Corruption{"OriginBecomesUnknownWellKnown", 24, 0x63, kReset, {3, 2, Hex("40630102")}},
        Corruption{"OriginBecomesCommunitiesDuplicate", 24, 0x08, kWithdraw},
        Corruption{"OriginLength", 25, 0x02, kWithdraw},
        Corruption{"OriginValue", 26, 0x03, kWithdraw}, Corruption{"OriginEgp", 26, 0x01, kOk},
        Corruption{"AsPathOverrun", 29, 0x05, kWithdraw},
        Corruption{"AsPathSegmentType", 30, 0x05, kWithdraw},
        Corruption{"AsPathSetIsFine", 30, 0x01, kOk},
        Corruption{"AsPathZeroCount", 31, 0x00, kWithdraw},
        Corruption{"AsPathCountOverrun", 31, 0x02, kWithdraw},
        Corruption{"NextHopOptionalFlag", 36, 0x80, kWithdraw},
        Corruption{"NextHopBecomesAtomicAggregate", 37, 0x06, kWithdraw},  // and NEXT_HOP missing
        Corruption{"NextHopLength", 38, 0x05, kWithdraw},
        Corruption{"NextHopLoopback", 39, 0x7F, kWithdraw},
        Corruption{"NextHopMulticast", 39, 0xE0, kWithdraw},
        Corruption{"NextHopZero", 39, 0x00, kOk},  // 0.2.2.1 is not 0.0.0.0
        Corruption{"CommunitiesWellKnownFlags", 43, 0x40, kWithdraw},
        Corruption{"CommunitiesPartialIsFine", 43, 0xE0, kOk},
        Corruption{"CommunitiesBecomeExtended", 44, 0x10, kWithdraw},
        Corruption{"CommunitiesBecomeLocalPrefFromEbgp", 44, 0x05, kDiscard},
        Corruption{"CommunitiesBecomeUnknownOptional", 44, 0x63, kOk},
        Corruption{"CommunitiesLength", 45, 0x03, kWithdraw},
        Corruption{"NlriPrefixTooLong", 50, 0x21, kReset, {3, 10, ""}},
        Corruption{"NlriPrefixCut", 50, 0x18, kReset, {3, 10, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// An UPDATE body from its three fields in hex.
std::string Body(std::string_view withdrawn, std::string_view attrs, std::string_view nlri) {
  // Both length fields are computed from the hex, so each case states only contents. The NLRI has
  // no length field and runs to the end of the body.
  std::string w = Hex(withdrawn), a = Hex(attrs);
  std::string out;
  Writer out_w(out);
  out_w.put16(static_cast<uint16_t>(w.size()));
  out_w.bytes(w);
  out_w.put16(static_cast<uint16_t>(a.size()));
  out_w.bytes(a);
  out_w.bytes(Hex(nlri));
  return out;
}

// Each piece ends in a space, which Hex skips, so concatenated pieces stay readable.
const char* kOrigin = "40010100 ";
const char* kPath = "400200 ";
const char* kNextHop = "400304C0000201 ";
// 0x0B = 11 covers AFI 0001, SAFI 0x85, next-hop length 00, reserved 00 and the 6-octet rule.
const char* kFlowReach = "800E0B 000185 00 00 05 0118CB0071 ";  // 203.0.113.0/24

struct BodyCase {
  const char* name;
  std::string body;
  Verdict verdict;
  uint8_t subcode = 0;  // kReset: 3/subcode
  // By default a case uses the same option pair as WireUpdateCorruption.
  DecodeOptions opts = {true, false};
};

class WireUpdateBody : public testing::TestWithParam<BodyCase> {};

TEST_P(WireUpdateBody, Verdict) {
  const BodyCase& c = GetParam();
  DecodedUpdate d = DecodeUpdate(AsBytes(c.body), c.opts);
  EXPECT_EQ(VerdictName(d.verdict), std::string(VerdictName(c.verdict)))
      << (d.faults.empty() ? "" : d.faults.back().reason);
  if (c.verdict == kReset) {
    EXPECT_EQ(d.notification.code, 3);
    EXPECT_EQ(d.notification.subcode, c.subcode);
  }
}

// Joins the pieces in order without separators; the trailing spaces in the pieces are ignored
// later by Hex.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

// Flowspec reach needs ORIGIN and AS_PATH but no NEXT_HOP, whereas plain NLRI needs NEXT_HOP. A
// second MP_REACH or MP_UNREACH resets with 3/1. A malformed MP_REACH header or wrong flags reset
// with 3/9, and a bad prefix or rule length inside it with 3/10, but components out of order only
// withdraw. AFI 0002 with SAFI 0x80 still gives kOk. LOCAL_PREF is accepted from iBGP and
// discarded from eBGP. A two-octet AGGREGATOR is discarded only on a four-octet session. A
// malformed AS4_PATH is discarded on a two-octet session and ignored on a four-octet one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireUpdateBody,
    testing::Values(
        BodyCase{"Empty", Body("", "", ""), kOk},
        BodyCase{"WithdrawalOnly", Body("20CB007107", "", ""), kOk},
        BodyCase{"FlowWithdrawalOnly", Body("", "800F09 000185 050118CB0071", ""), kOk},
        BodyCase{"FlowWithoutOrigin", Body("", Cat({kPath, kFlowReach}), ""), kWithdraw},
        BodyCase{"FlowWithoutAsPath", Body("", Cat({kOrigin, kFlowReach}), ""), kWithdraw},
        BodyCase{"FlowNeedsNoNextHop", Body("", Cat({kOrigin, kPath, kFlowReach}), ""), kOk},
        BodyCase{"FlowFourOctetNextHop",
                 Body("", Cat({kOrigin, kPath, "800E0F 000185 04 C6120001 00 05 0118CB0071"}), ""),
                 kOk},
        BodyCase{"NlriWithoutNextHop", Body("", Cat({kOrigin, kPath}), "20CB007107"), kWithdraw},
        BodyCase{"MpReachTwice", Body("", Cat({kOrigin, kPath, kFlowReach, kFlowReach}), ""),
                 kReset, 1},
        BodyCase{"MpUnreachTwice", Body("", "800F03 000185 800F03 000185", ""), kReset, 1},
        BodyCase{"MpReachTooShort", Body("", Cat({kOrigin, kPath, "800E03 000185"}), ""), kReset,
                 9},
        BodyCase{"MpReachBadFlags",
                 Body("", Cat({kOrigin, kPath, "C00E0B 000185 00 00 05 0118CB0071"}), ""), kReset,
                 9},
        BodyCase{"MpReachUnicastNextHopLength",
                 Body("", Cat({kOrigin, kPath, "800E0B 000101 05 C612000100 00 00"}), ""), kReset,
                 9},
        BodyCase{"MpReachUnicastPrefixBad",
                 Body("", Cat({kOrigin, kPath, "800E0A 000101 04 C6120001 00 21"}), ""), kReset,
                 10},
        BodyCase{"MpReachUnicastIpv6NextHop",
                 Body("",
                      Cat({kOrigin, kPath,
                           "800E1A 000101 10 20010DB8000000000000000000000001 00 20CB007107"}),
                      ""),
                 kOk},
        BodyCase{"FlowLengthBeyondAttribute",
                 Body("", Cat({kOrigin, kPath, "800E0B 000185 00 00 0B 0118CB0071"}), ""), kReset,
                 10},
        BodyCase{"FlowComponentsOutOfOrder",
                 Body("", Cat({kOrigin, kPath, "800E0E 000185 00 00 08 038111 0118CB0071"}), ""),
                 kWithdraw},
        BodyCase{"FlowWithdrawOutOfOrder", Body("", "800F0C 000185 08 038111 0118CB0071", ""),
                 kWithdraw},
        BodyCase{"UnknownAfiPassesThrough",
                 Body("", Cat({kOrigin, kPath, "800E0B 000280 00 00 05 0118CB0071"}), ""), kOk},
        BodyCase{"CommunitiesTwiceKeepsFirst",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C00804FFFF029A C00804FFFF0001"}),
                      "20CB007107"),
                 kDiscard},
        BodyCase{"CommunitiesEmpty",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C00800"}), "20CB007107"), kWithdraw},
        BodyCase{"ExtendedCommunitiesEmpty",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C01000"}), "20CB007107"), kWithdraw},
        BodyCase{"ExtendedCommunitiesSeven",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C0100780060000000000"}), "20CB007107"),
                 kWithdraw},
        BodyCase{"MedLength",
                 Body("", Cat({kOrigin, kPath, kNextHop, "80040300000A"}), "20CB007107"),
                 kWithdraw},
        BodyCase{"LocalPrefFromIbgp",
                 Body("", Cat({kOrigin, kPath, kNextHop, "40050400000064"}), "20CB007107"),
                 kOk,
                 0,
                 {true, true}},
        BodyCase{"LocalPrefFromEbgp",
                 Body("", Cat({kOrigin, kPath, kNextHop, "40050400000064"}), "20CB007107"),
                 kDiscard},
        BodyCase{"LocalPrefLengthFromIbgp",
                 Body("", Cat({kOrigin, kPath, kNextHop, "400503000064"}), "20CB007107"),
                 kWithdraw,
                 0,
                 {true, true}},
        BodyCase{"AtomicAggregateLength",
                 Body("", Cat({kOrigin, kPath, kNextHop, "40060100"}), "20CB007107"), kDiscard},
        BodyCase{"AggregatorTwoOctetOnFourOctetSession",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C00706FBF40A000001"}), "20CB007107"),
                 kDiscard},
        BodyCase{"AggregatorTwoOctetSession",
                 Body("", Cat({kOrigin, "40020402015BA0 ", kNextHop, "C00706FBF40A000001"}),
                      "20CB007107"),
                 kOk,
                 0,
                 {false, false}},
        BodyCase{"As4PathMalformedOnTwoOctetSession",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C01103020100"}), "20CB007107"),
                 kDiscard,
                 0,
                 {false, false}},
        BodyCase{"As4PathIgnoredOnFourOctetSession",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C01103020100"}), "20CB007107"), kOk},
        BodyCase{"AttributeHeaderCut",
                 Body("", Cat({kOrigin, kPath, kNextHop, "C008"}), "20CB007107"), kWithdraw},
        BodyCase{"ExtendedLengthHeaderCut",
                 Body("", Cat({kOrigin, kPath, kNextHop, "D00801"}), "20CB007107"), kWithdraw},
        BodyCase{"MpReachCutByAttributeField",
                 Body("", Cat({kOrigin, kPath, "800E0A 000185 00 00"}), ""), kReset, 9},
        BodyCase{"UnknownWellKnown",
                 Body("", Cat({kOrigin, kPath, kNextHop, "4063 00"}), "20CB007107"), kReset, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireUpdateDecode, DuplicateKeepsTheFirstCopy) {
  DecodedUpdate d = DecodeUpdate(
      AsBytes(
          Body("", Cat({kOrigin, kPath, kNextHop, "C00804FFFF029A C00804FFFF0001"}), "20CB007107")),
      {});
  ASSERT_NE(d.Find<Communities>(), nullptr);
  // Only the first COMMUNITIES value FFFF029A survives.
  EXPECT_EQ(d.Find<Communities>()->values, std::vector<uint32_t>{0xFFFF029A});
  // The dropped copy shows up as a single fault of type kCommunities.
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_EQ(d.faults[0].type, attr::kCommunities);
}

TEST(WireUpdateDecode, TreatAsWithdrawStillReportsEveryRoute) {
  // A bad ORIGIN: the caller withdraws the NLRI, the withdrawn routes and the
  // flowspec rules, so all of them must be decoded.
  DecodedUpdate d = DecodeUpdate(
      AsBytes(Body("200A000001", Cat({"40010109 ", kPath, kNextHop, kFlowReach}), "20CB007107")),
      {});
  // The ORIGIN value 09 gives kWithdraw, yet the withdrawn 0A000001/32, the NLRI CB007107/32 and
  // the flowspec key are all filled in.
  EXPECT_EQ(d.verdict, kWithdraw);
  EXPECT_EQ(d.withdrawn, (std::vector<Ipv4Prefix>{{0x0A000001, 32}}));
  EXPECT_EQ(d.nlri, (std::vector<Ipv4Prefix>{{0xCB007107, 32}}));
  EXPECT_EQ(ToHex(d.mp_reach_flows.at(0)), "05 01 18 CB 00 71");
}

// C00708 is an 8-octet AGGREGATOR: AS 00010000 = 65536 and address C6120001. Type 0x20 = 32 with
// flags C0 is unknown and is kept as UnknownAttr.
TEST(WireUpdateDecode, KeepsUnknownOptionalAndFourOctetAggregator) {
  DecodedUpdate d = DecodeUpdate(
      AsBytes(Body(
          "",
          Cat({kOrigin, kPath, kNextHop, "C0070800010000C6120001 C0200C0000FBF40000000100000002"}),
          "20CB007107")),
      {});
  EXPECT_EQ(d.verdict, kOk);
  ASSERT_NE(d.Find<Aggregator>(), nullptr);
  EXPECT_EQ(*d.Find<Aggregator>(), (Aggregator{65536, 0xC6120001, true}));
  ASSERT_NE(d.Find<UnknownAttr>(), nullptr);
  EXPECT_EQ(d.Find<UnknownAttr>()->type, 32);
  EXPECT_EQ(d.Find<UnknownAttr>()->flags, 0xC0);
}

TEST(WireUpdateDecode, TwoOctetSessionPathAndAs4Path) {
  // On a two-octet session the AS_PATH is one sequence of 0064 = 100 and 5BA0 (kAsTrans), and
  // AS4_PATH (length 0x0A = 2 + 8) carries 100 and 65536.
  DecodedUpdate d = DecodeUpdate(
      AsBytes(Body("",
                   Cat({kOrigin, "400206020200645BA0 ", kNextHop, "C0110A02020000006400010000"}),
                   "20CB007107")),
      {false, false});
  ASSERT_EQ(d.verdict, kOk);
  const AsPath* p = d.Find<AsPath>();
  const As4Path* p4 = d.Find<As4Path>();
  ASSERT_TRUE(p && p4);
  // four_octet is false because the session option says two-octet AS numbers.
  EXPECT_FALSE(p->four_octet);
  // Merging yields one sequence of 100 and 65536.
  EXPECT_EQ(MergeAs4Path(p->segments, p4->segments),
            (std::vector<AsSegment>{{kAsSequence, {100, 65536}}}));
}

}  // namespace
}  // namespace speaker::wire
