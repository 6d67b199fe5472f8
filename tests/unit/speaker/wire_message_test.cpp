// Message framing, NOTIFICATION, KEEPALIVE, ROUTE-REFRESH and the reader.
#include <gtest/gtest.h>

#include "speaker/wire/message.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::kMarker;
using wiretest::ToHex;

// length is checked only for kMessage cases and error only for kError cases; the other fields keep
// their defaults.
struct FrameCase {
  const char* name;
  std::string bytes;
  Frame::Kind kind;
  size_t length = 0;        // kMessage
  Notification error = {};  // kError
};

// Marker, two length octets and the type octet together make a full 19-octet header.
std::string Header(const char* length_and_type_hex) {
  return kMarker + Hex(length_and_type_hex);
}

class WireFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(WireFrame, Classifies) {
  const FrameCase& c = GetParam();
  Frame f = ParseFrame(AsBytes(c.bytes));
  ASSERT_EQ(f.kind, c.kind);
  if (c.kind == Frame::Kind::kMessage) {
    EXPECT_EQ(f.length, c.length);
    // Octet 18 is the type, after 16 marker octets and 2 length octets.
    EXPECT_EQ(f.type, static_cast<uint8_t>(c.bytes[18]));
  }
  if (c.kind == Frame::Kind::kError) {
    EXPECT_EQ(f.error.code, c.error.code);
    EXPECT_EQ(f.error.subcode, c.error.subcode);
    EXPECT_EQ(ToHex(f.error.data), ToHex(c.error.data));
  }
}

// A KEEPALIVE header in which only the last marker octet is wrong.
const std::string kBadMarker = std::string(15, '\xFF') + '\xFE' + Hex("0013 04");

// The length counts the header: 0x17 = 23 is 19 plus a 4-octet UPDATE body, so with two body
// octets present the frame needs more. Of two back-to-back messages only the first is reported. A
// bad length returns its two octets as data, and an unknown type returns the type octet. 0x1001 =
// 4097 is refused as above the maximum. By type, 28 is short for OPEN, 22 for UPDATE and 20 for
// NOTIFICATION, 20 is too long for KEEPALIVE, and 24 is wrong for ROUTE-REFRESH.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireFrame,
    testing::Values(
        FrameCase{"Empty", "", Frame::Kind::kNeedMore},
        FrameCase{"HeaderCut", kMarker + Hex("00"), Frame::Kind::kNeedMore},
        FrameCase{"Keepalive", Header("0013 04"), Frame::Kind::kMessage, 19},
        FrameCase{"KeepaliveWithNextMessageBehind", Header("0013 04") + Header("0013 04"),
                  Frame::Kind::kMessage, 19},
        FrameCase{"UpdateNotYetWhole", Header("0017 02") + Hex("0000"), Frame::Kind::kNeedMore},
        FrameCase{"UpdateWhole", Header("0017 02") + Hex("0000 0000"), Frame::Kind::kMessage, 23},
        FrameCase{"BadMarker", kBadMarker, Frame::Kind::kError, 0, {1, 1, ""}},
        FrameCase{"BelowHeader", Header("0012 04"), Frame::Kind::kError, 0, {1, 2, Hex("0012")}},
        FrameCase{"AboveMaximum", Header("1001 02"), Frame::Kind::kError, 0, {1, 2, Hex("1001")}},
        FrameCase{"OpenTooShort", Header("001C 01"), Frame::Kind::kError, 0, {1, 2, Hex("001C")}},
        FrameCase{"UpdateTooShort", Header("0016 02"), Frame::Kind::kError, 0, {1, 2, Hex("0016")}},
        FrameCase{
            "NotificationTooShort", Header("0014 03"), Frame::Kind::kError, 0, {1, 2, Hex("0014")}},
        FrameCase{
            "KeepaliveTooLong", Header("0014 04"), Frame::Kind::kError, 0, {1, 2, Hex("0014")}},
        FrameCase{"RouteRefreshWrongLength",
                  Header("0018 05"),
                  Frame::Kind::kError,
                  0,
                  {1, 2, Hex("0018")}},
        FrameCase{"UnknownType", Header("0013 06"), Frame::Kind::kError, 0, {1, 3, Hex("06")}},
        FrameCase{"TypeZero", Header("0013 00"), Frame::Kind::kError, 0, {1, 3, Hex("00")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireNotification, OneVectorBothWays) {
  // 0x15 = 21 is the header plus code and subcode, with no data.
  const std::string cease = kMarker + Hex("0015 03 06 03");
  EXPECT_EQ(ToHex(EncodeNotification({6, 3, ""})), ToHex(cease));
  // The decoders take only the body, without the header.
  auto n = DecodeNotification(wiretest::Body(cease));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, (Notification{6, 3, ""}));

  const std::string bad_length = kMarker + Hex("0017 03 01 02 0012");
  EXPECT_EQ(ToHex(EncodeNotification({1, 2, Hex("0012")})), ToHex(bad_length));
  EXPECT_EQ(DecodeNotification(wiretest::Body(bad_length)), (Notification{1, 2, Hex("0012")}));

  // A lone code octet is too short and yields no value.
  EXPECT_FALSE(DecodeNotification(AsBytes(Hex("06"))).has_value());
}

// 5000 data octets cannot fit, so the encoder cuts them until the message is exactly
// kMaxMessageLength, which framing still accepts.
TEST(WireNotification, DataIsCutToTheMaximumMessage) {
  std::string m = EncodeNotification({3, 1, std::string(5000, 'x')});
  EXPECT_EQ(m.size(), kMaxMessageLength);
  EXPECT_EQ(ParseFrame(AsBytes(m)).kind, Frame::Kind::kMessage);
}

TEST(WireKeepalive, Octets) {
  EXPECT_EQ(ToHex(EncodeKeepalive()), ToHex(kMarker + Hex("0013 04")));
}

TEST(WireRouteRefresh, OneVectorBothWays) {
  // 0x17 = 23 is the header plus AFI 0001, a reserved 00 and SAFI 0x85 = 133.
  const std::string flowspec = kMarker + Hex("0017 05 0001 00 85");
  EXPECT_EQ(ToHex(EncodeRouteRefresh({1, 133})), ToHex(flowspec));
  auto rr = DecodeRouteRefresh(wiretest::Body(flowspec));
  ASSERT_TRUE(rr.ok());
  EXPECT_EQ(*rr, (RouteRefresh{1, 133}));

  auto short_body = DecodeRouteRefresh(AsBytes(Hex("0001 00")));
  ASSERT_FALSE(short_body.ok());
  // The data 0016 = 22 is the length such a message would have had: 19 plus the 3 octets given.
  EXPECT_EQ(short_body.error(), (Notification{1, 2, Hex("0016")}));
}

TEST(WireReader, NeverReadsPastTheEnd) {
  const std::string data = Hex("01 0203 040506");
  Reader r(AsBytes(data));
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  ASSERT_TRUE(r.get8(a));
  ASSERT_TRUE(r.get16(b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x0203);
  EXPECT_FALSE(r.get32(c));   // three octets left
  EXPECT_EQ(r.offset(), 3u);  // a failed read consumes nothing
  Bytes rest;
  // Asking for 4 octets with 3 left fails without moving the reader, so the following bytes(3)
  // still gets all three.
  EXPECT_FALSE(r.bytes(4, rest));
  ASSERT_TRUE(r.bytes(3, rest));
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(r.get8(a));
  EXPECT_FALSE(r.skip(1));
}

TEST(WireWriter, BigEndianFieldsAndPatches) {
  std::string out;
  Writer w(out);
  // The put calls append big-endian; putN(3, …) writes the low three octets of its value.
  w.put8(0x01);
  w.put16(0x0203);
  w.put32(0x04050607);
  w.putN(3, 0x08090A);
  // patch16 overwrites octets 1 and 2 in place, turning 02 03 into BE EF without growing the
  // output.
  w.patch16(1, 0xBEEF);
  EXPECT_EQ(ToHex(out), "01 BE EF 04 05 06 07 08 09 0A");
}

}  // namespace
}  // namespace speaker::wire
