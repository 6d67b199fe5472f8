// Flow specification NLRI: components, operators, length forms, validation.
#include <gtest/gtest.h>

#include "speaker/wire/flowspec.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::ToHex;
using namespace flow;

FlowComponent Prefix(uint8_t type, uint32_t addr, uint8_t len) {
  return {type, addr, len, {}};
}
// Builds an operator component with address and length set to zero, so a decoded rule compared
// with == must carry zeros there too.
FlowComponent Ops(uint8_t type, std::vector<FlowOp> ops) {
  return {type, 0, 0, std::move(ops)};
}
// A single equality operator. The end-of-list and value-length bits are left to the encoder, as
// OperatorBitsFromTheCallerAreNormalised shows.
FlowComponent Eq(uint8_t type, uint64_t v) {
  return Ops(type, {{kOpEq, v}});
}

// Holds one rule and its exact wire octets, with the leading length octet included.
struct FlowVector {
  const char* name;
  FlowSpecNlri rule;
  std::string bytes;
};

// As their names say, the port and length cases step through the value widths: 255 takes one
// octet, 256 and 443 take two, 70000 takes four, and 2^32 takes eight. EveryComponent lists its
// components in ascending type order, which both decoder and encoder require (see OutOfOrder and
// EncoderRefusesWhatItCannotSend).
std::vector<FlowVector> Vectors() {
  return {
      {"DefaultRouteOnly", {{Prefix(kDestinationPrefix, 0, 0)}}, Hex("02 01 00")},
      {"PrefixOnly", {{Prefix(kDestinationPrefix, 0xCB007100, 24)}}, Hex("05 0118CB0071")},
      {"Port255OneOctet", {{Eq(kDestinationPort, 255)}}, Hex("03 0581FF")},
      {"Port256TwoOctets", {{Eq(kDestinationPort, 256)}}, Hex("04 05910100")},
      {"HttpsPort", {{Eq(kDestinationPort, 443)}}, Hex("04 059101BB")},
      {"SourcePort", {{Eq(kSourcePort, 123)}}, Hex("03 06817B")},
      {"TcpFlagsSynAck", {{Ops(kTcpFlags, {{kOpMatch, 0x12}})}}, Hex("03 098112")},
      {"FourOctetValue", {{Eq(kPacketLength, 70000)}}, Hex("06 0AA100011170")},
      {"EightOctetValue", {{Eq(kPacketLength, 0x100000000ull)}}, Hex("0A 0AB10000000100000000")},
      {"EveryComponent",
       {{Prefix(kDestinationPrefix, 0xCB007100, 24), Prefix(kSourcePrefix, 0xC6336400, 22),
         Ops(kIpProtocol, {{kOpEq, 6}, {kOpEq, 17}}),                          // 6 or 17
         Ops(kPort, {{kOpGt | kOpEq, 1024}, {kOpAnd | kOpLt | kOpEq, 2048}}),  // 1024..2048
         Eq(kDestinationPort, 53), Eq(kSourcePort, 53), Eq(kIcmpType, 8), Eq(kIcmpCode, 0),
         Ops(kTcpFlags, {{kOpNot | kOpMatch, 0x02}}),  // not all of SYN
         Ops(kPacketLength, {{kOpGt, 1400}}), Eq(kDscp, 46), Ops(kFragment, {{kOpMatch, 0x01}})}},
       Hex("2F"
           "01 18 CB0071"
           "02 16 C63364"
           "03 0106 8111"
           "04 130400 D50800"
           "05 8135"
           "06 8135"
           "07 8108"
           "08 8100"
           "09 8302"
           "0A 920578"
           "0B 812E"
           "0C 8101")},
  };
}

class WireFlowVector : public testing::TestWithParam<FlowVector> {};

// Encoding must give exactly v.bytes. Decoding those octets must give back one equal rule whose
// key is the same octets, so every vector is also in canonical form.
TEST_P(WireFlowVector, BothDirections) {
  const FlowVector& v = GetParam();
  auto enc = EncodeFlowSpecNlri(v.rule);
  ASSERT_TRUE(enc.ok()) << enc.error().message;
  EXPECT_EQ(ToHex(*enc), ToHex(v.bytes));
  FlowSpecList list = DecodeFlowSpecNlris(AsBytes(v.bytes));
  ASSERT_TRUE(list.status.ok()) << list.status.error().message;
  ASSERT_EQ(list.rules.size(), 1u);
  EXPECT_EQ(list.rules[0], v.rule);
  EXPECT_EQ(ToHex(list.keys[0]), ToHex(v.bytes));
}

// gtest accepts only letters, digits and underscores in parameter names, so FlowVector names must
// not contain spaces.
INSTANTIATE_TEST_SUITE_P(Cases, WireFlowVector, testing::ValuesIn(Vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

// A /24 sends only three address octets, so the host octet 05 disappears entirely.
TEST(WireFlowSpec, HostBitsBeyondThePrefixAreCleared) {
  // 203.0.113.5/24 and 203.0.113.77/26 as handed over by the caller.
  EXPECT_EQ(ToHex(*EncodeFlowSpecNlri({{Prefix(kDestinationPrefix, 0xCB007105, 24)}})),
            "05 01 18 CB 00 71");
  // 26 bits need four address octets, so the length octet becomes 06. 0x4D masked to its top two
  // bits gives 0x40.
  EXPECT_EQ(ToHex(*EncodeFlowSpecNlri({{Prefix(kDestinationPrefix, 0xCB00714D, 26)}})),
            "06 01 1A CB 00 71 40");
  // Received with host bits set, the rule's key has them cleared.
  FlowSpecList list = DecodeFlowSpecNlris(AsBytes(Hex("06 011ACB00714D")));
  ASSERT_EQ(list.rules.size(), 1u);
  // The decoded rule is masked as well, so the rule and its key agree.
  EXPECT_EQ(list.rules[0].components[0].prefix, 0xCB007140u);
  EXPECT_EQ(ToHex(list.keys[0]), "06 01 1A CB 00 71 40");
}

// 0x81 and 0xB1 share the equality bit; 0xB1 also sets the bits 0x30.
TEST(WireFlowSpec, OperatorBitsFromTheCallerAreNormalised) {
  // The caller may pass 0x81 (end of list + equal); the encoder owns the
  // end-of-list and length bits.
  FlowSpecNlri rule{{Ops(kIpProtocol, {{0x81, 6}, {0xB1, 17}})}};
  // The first operator loses the end-of-list bit (01) and the last one gets it (81). The 0x30 bits
  // of 0xB1 are dropped because 17 fits in one octet.
  EXPECT_EQ(ToHex(*EncodeFlowSpecNlri(rule)), "05 03 01 06 81 11");
}

// 239 octets still take the one-octet length EF. 241 octets take two, written as 0xF000 | 241 =
// F0F1.
TEST(WireFlowSpec, LongLengthFormFrom240Octets) {
  struct Case {
    size_t ops;
    std::string head;
    size_t size;
  };
  // One component of n one-octet pairs is 1 + 2n octets.
  for (const Case& c : {Case{119, Hex("EF 03"), 1 + 239}, Case{120, Hex("F0F1 03"), 2 + 241}}) {
    FlowSpecNlri rule{{Ops(kIpProtocol, std::vector<FlowOp>(c.ops, FlowOp{kOpEq, 6}))}};
    auto enc = EncodeFlowSpecNlri(rule);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(ToHex(enc->substr(0, c.head.size())), ToHex(c.head)) << c.ops;
    EXPECT_EQ(enc->size(), c.size);
    // The second copy only decodes if the first copy's length was read with the right width, which
    // is why rules[1] is checked.
    FlowSpecList list = DecodeFlowSpecNlris(AsBytes(*enc + *enc));
    ASSERT_TRUE(list.status.ok());
    ASSERT_EQ(list.rules.size(), 2u);
    EXPECT_EQ(list.rules[1], rule);
  }
}

TEST(WireFlowSpec, KeysAreCanonical) {
  // Protocol 17 written with a 2-octet value by some other speaker.
  FlowSpecList ok = DecodeFlowSpecNlris(AsBytes(Hex("09 0118CB0071 03910011")));
  ASSERT_TRUE(ok.status.ok()) << ok.status.error().message;
  EXPECT_EQ(ToHex(ok.keys[0]), "08 01 18 CB 00 71 03 81 11");
}

// The length octet is left out so IsMalformedButFramed can test the bare body and also frame it
// itself.
struct BadRule {
  const char* name;
  std::string body;  // without the length octet
};

class WireFlowBadRule : public testing::TestWithParam<BadRule> {};

TEST_P(WireFlowBadRule, IsMalformedButFramed) {
  const BadRule& c = GetParam();
  EXPECT_FALSE(DecodeFlowSpecComponents(AsBytes(c.body)).ok());
  // Inside a sequence the rule is skipped, and the next one still decodes.
  std::string seq = std::string(1, static_cast<char>(c.body.size())) + c.body + Hex("02 0100");
  FlowSpecList list = DecodeFlowSpecNlris(AsBytes(seq));
  // The bad rule's own length octet still frames it, so framing_ok holds while status reports the
  // fault. The trailing default-route rule is the only rule returned.
  EXPECT_TRUE(list.framing_ok);
  EXPECT_FALSE(list.status.ok());
  ASSERT_EQ(list.rules.size(), 1u);
  EXPECT_EQ(ToHex(list.keys[0]), "02 01 00");
}

// TypeThirteen is one past 0x0C, the highest type in EveryComponent. ListNotEnded's operator 01
// lacks the end-of-list bit. ValueCut's 91 announces a two-octet value, as in Port256TwoOctets,
// but only one octet follows. PrefixLength33 asks for 33 bits.
INSTANTIATE_TEST_SUITE_P(Cases, WireFlowBadRule,
                         testing::Values(BadRule{"Empty", ""}, BadRule{"TypeZero", Hex("00 8106")},
                                         BadRule{"TypeThirteen", Hex("0D 8106")},
                                         BadRule{"OutOfOrder", Hex("038111 0118CB0071")},
                                         BadRule{"SameTypeTwice", Hex("038111 038106")},
                                         BadRule{"ListNotEnded", Hex("030111")},
                                         BadRule{"ValueCut", Hex("0391 01")},
                                         BadRule{"PrefixLength33", Hex("0121 CB007107 00")},
                                         BadRule{"PrefixCut", Hex("0118 CB00")}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0B announces 11 octets where only 5 follow. F0 opens a two-octet length with no second octet.
// F0F1 announces 241 octets where 3 follow. After such a length the rest of the sequence cannot be
// split into rules, so framing_ok is false.
TEST(WireFlowSpec, FramingFaults) {
  for (const char* hex : {"0B 0118CB0071", "F0", "F0F1 0381"}) {
    FlowSpecList list = DecodeFlowSpecNlris(AsBytes(Hex(hex)));
    EXPECT_FALSE(list.framing_ok) << hex;
    EXPECT_FALSE(list.status.ok()) << hex;
  }
  // Empty input frames fine, with no rules and no fault.
  EXPECT_TRUE(DecodeFlowSpecNlris({}).framing_ok);
}

TEST(WireFlowSpec, EncoderRefusesWhatItCannotSend) {
  // Refused in turn: no components; port (type 5) before protocol (type 3); the same type twice;
  // an operator list with no operators; prefix length 33; type 13; and 1000 four-octet values,
  // about 1 + 1000 × 5 = 5001 octets.
  const FlowSpecNlri rules[] = {
      {},
      {{Eq(kDestinationPort, 53), Eq(kIpProtocol, 17)}},
      {{Eq(kIpProtocol, 17), Eq(kIpProtocol, 6)}},
      {{Ops(kIpProtocol, {})}},
      {{Prefix(kDestinationPrefix, 0, 33)}},
      {{Eq(13, 1)}},
      {{Ops(kIpProtocol, std::vector<FlowOp>(1000, FlowOp{kOpEq, 0x1FFFF}))}},  // > 4095 octets
  };
  // FlowSpecText is called on each refused rule to name it in the failure message.
  for (const auto& r : rules) EXPECT_FALSE(EncodeFlowSpecNlri(r).ok()) << FlowSpecText(r);
}

TEST(WireFlowSpec, TextForLogs) {
  FlowSpecNlri rule{{Prefix(kDestinationPrefix, 0xCB007100, 24), Eq(kIpProtocol, 17),
                     Ops(kPort, {{kOpGt | kOpEq, 1024}, {kOpAnd | kOpLt, 2048}}),
                     Ops(kTcpFlags, {{kOpMatch, 2}})}};
  // The operators of one component print joined together, with the AND bit shown as &, and TCP
  // flags print in hex.
  EXPECT_EQ(FlowSpecText(rule), "dst 203.0.113.0/24 proto =17 port >=1024&<2048 tcp-flags =0x2");
}

}  // namespace
}  // namespace speaker::wire
