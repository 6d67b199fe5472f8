// OPEN: the daemon's own OPEN octet for octet, decoding and its errors.
#include <gtest/gtest.h>

#include "speaker/wire/open.hpp"
#include "wire_hex.hpp"

namespace speaker::wire {
namespace {

using wiretest::Hex;
using wiretest::kMarker;
using wiretest::ToHex;

// AS 65536, identifier 10.0.0.1, host name "rtr".
const std::string kCapsCommonHead = Hex("0200  4905 03727472 00");
// Shared by both OPENs. kIbgpOpen inserts its extra capability between the head and this tail.
const std::string kCapsCommonTail =
    Hex("0104 0001 00 01  0104 0001 00 85  4104 00010000"
        "050C 0001 0001 0002 0001 0085 0002");

// 0x48 = 72 is 19 header octets, 10 fixed OPEN octets and 0x2B = 43 optional octets, which form
// one Capabilities parameter of 2 + 0x29 octets. 5BA0 in the AS field is kAsTrans, as
// DecodesOwnOpenBack checks. The iBGP OPEN is 18 octets longer: capability 4B with length 0x10,
// which is 1 + 15 version octets. That gives 0x5A, 0x3D and 0x3B.
const std::string kEbgpOpen =
    kMarker + Hex("0048 01  04 5BA0 005A 0A000001  2B 0229") + kCapsCommonHead + kCapsCommonTail;
// The iBGP OPEN adds Software Version "divorarored 0.1" after the FQDN.
const std::string kIbgpOpen = kMarker + Hex("005A 01  04 5BA0 005A 0A000001  3D 023B") +
                              kCapsCommonHead + Hex("4B10 0F") + "divorarored 0.1" +
                              kCapsCommonTail;

// local_as 65536 does not fit in two octets, so the OPEN carries kAsTrans in the AS field together
// with the four-octet AS capability.
OwnOpenParams Params(bool ibgp) {
  OwnOpenParams p;
  p.local_as = 65536;
  p.router_id = 0x0A000001;
  p.host_name = "rtr";
  p.ibgp = ibgp;
  p.software_version = "divorarored 0.1";
  return p;
}

TEST(WireOpen, OwnOpenEbgpAndIbgpOctets) {
  // The comparison is octet for octet, so capability order and every length field count.
  EXPECT_EQ(ToHex(EncodeOpen(BuildOwnOpen(Params(false)))), ToHex(kEbgpOpen));
  EXPECT_EQ(ToHex(EncodeOpen(BuildOwnOpen(Params(true)))), ToHex(kIbgpOpen));
}

TEST(WireOpen, DecodesOwnOpenBack) {
  for (bool ibgp : {false, true}) {
    const std::string& bytes = ibgp ? kIbgpOpen : kEbgpOpen;
    auto o = DecodeOpen(wiretest::Body(bytes));
    ASSERT_TRUE(o.ok()) << ibgp;
    EXPECT_EQ(*o, BuildOwnOpen(Params(ibgp)));
    // The two-octet field holds kAsTrans, while FourOctetAs and PeerAs both report 65536 from the
    // capability.
    EXPECT_EQ(o->my_as, kAsTrans);
    EXPECT_EQ(FourOctetAs(*o), 65536u);
    EXPECT_EQ(PeerAs(*o), 65536u);
    EXPECT_TRUE(HasRouteRefresh(*o));
    EXPECT_EQ(MultiprotocolFamilies(*o), (std::vector<Family>{{1, 1}, {1, 133}}));
    EXPECT_EQ(FqdnHostName(*o), "rtr");
    // The software version appears only in the iBGP OPEN.
    EXPECT_EQ(SoftwareVersion(*o),
              ibgp ? std::optional<std::string>("divorarored 0.1") : std::nullopt);
    EXPECT_EQ(ExtendedNextHops(*o), (std::vector<ExtendedNextHopTuple>{{1, 1, 2}, {1, 133, 2}}));
  }
}

TEST(WireOpen, AsBelow65536IsCarriedAsItself) {
  OwnOpenParams p = Params(false);
  // 65535 fits in two octets, so my_as keeps it as it is and kAsTrans is not used.
  p.local_as = 65535;
  Open o = BuildOwnOpen(p);
  EXPECT_EQ(o.my_as, 65535);
  EXPECT_EQ(FourOctetAs(o), 65535u);
}

TEST(WireOpen, LongTextsAreCutTo64Octets) {
  OwnOpenParams p = Params(true);
  p.host_name = std::string(100, 'h');
  p.software_version = std::string(70, 'v');
  Open o = BuildOwnOpen(p);
  EXPECT_EQ(FqdnHostName(o), std::string(64, 'h'));
  EXPECT_EQ(SoftwareVersion(o), std::string(64, 'v'));
  // Index 1 is the capability that carries the host name. It holds one length octet, 64 host
  // octets and one length octet for an empty domain name, 66 octets in all.
  EXPECT_EQ(o.capabilities[1].value.size(), 1u + 64u + 1u);  // no domain name
}

TEST(WireOpen, AcceptsSeveralParametersAndNoCapabilities) {
  // Two Capabilities parameters, one capability each (older speakers do this).
  const std::string split = Hex("04 FDE9 00B4 C0A80001  10  0206 0104 00010001  0206 41040000FDE9");
  auto o = DecodeOpen(AsBytes(split));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->hold_time, 180);
  EXPECT_EQ(o->bgp_id, 0xC0A80001u);
  EXPECT_EQ(MultiprotocolFamilies(*o), (std::vector<Family>{{1, 1}}));
  EXPECT_EQ(PeerAs(*o), 65001u);

  // With no optional parameters, PeerAs still gives 65001, taken from the two-octet field.
  auto bare = DecodeOpen(AsBytes(Hex("04 FDE9 005A C0A80001 00")));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(HasMultiprotocol(*bare));
  EXPECT_FALSE(HasRouteRefresh(*bare));
  EXPECT_EQ(PeerAs(*bare), 65001u);
}

TEST(WireOpen, RouteRefreshUnderTheOldCode) {
  // Capability code 0x80 with no value also counts as route refresh.
  auto o = DecodeOpen(AsBytes(Hex("04 FDE9 005A C0A80001 04 0202 8000")));
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(HasRouteRefresh(*o));
}

// One corrupted octet of the eBGP OPEN, through framing and decoding.
struct OpenCorruption {
  const char* name;
  size_t offset;
  uint8_t value;
  // need_more means ParseFrame must still be waiting for octets, and the rest of the case is not
  // checked.
  bool need_more = false;
  std::optional<Notification> expected = std::nullopt;  // nullopt: decodes
};

class WireOpenCorruption : public testing::TestWithParam<OpenCorruption> {};

TEST_P(WireOpenCorruption, GivesTheNotification) {
  const OpenCorruption& c = GetParam();
  std::string m = kEbgpOpen;
  m[c.offset] = static_cast<char>(c.value);
  // Framing faults come out of ParseFrame. Everything else comes from DecodeOpen on the f.length −
  // 19 body octets.
  Frame f = ParseFrame(AsBytes(m));
  if (c.need_more) {
    EXPECT_EQ(f.kind, Frame::Kind::kNeedMore);
    return;
  }
  std::optional<Notification> got;
  if (f.kind == Frame::Kind::kError) {
    got = f.error;
  } else {
    ASSERT_EQ(f.kind, Frame::Kind::kMessage);
    auto o = DecodeOpen(AsBytes(m).subspan(kHeaderLength, f.length - kHeaderLength));
    if (!o.ok()) got = o.error();
  }
  EXPECT_EQ(got, c.expected);
}

// Offsets: 0–15 marker, 16–17 length, 18 type, 19 version, 28 optional length, 29 parameter type,
// 30 parameter length. 0x1048 = 4168 is above the maximum and 0x001C = 28 is short for an OPEN.
// 0x0060 = 96 is more than the 72 octets present, so framing waits. Version 3 still decodes. 0x2C
// = 44 and 0x2A = 42 both miss the 43 optional octets. Offset 59 is the length octet of the last
// capability; raising it from 0x0C to 0x0D makes it run past its parameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireOpenCorruption,
    testing::Values(
        OpenCorruption{"MarkerFirst", 0, 0x00, false, Notification{1, 1, ""}},
        OpenCorruption{"MarkerLast", 15, 0x7F, false, Notification{1, 1, ""}},
        OpenCorruption{"LengthAboveMaximum", 16, 0x10, false, Notification{1, 2, Hex("1048")}},
        OpenCorruption{"LengthBelowOpenMinimum", 17, 0x1C, false, Notification{1, 2, Hex("001C")}},
        OpenCorruption{"LengthBeyondReceived", 17, 0x60, true},
        OpenCorruption{"TypeUnknown", 18, 0x09, false, Notification{1, 3, Hex("09")}},
        OpenCorruption{"VersionIsTheSessionsCheck", 19, 0x03},
        OpenCorruption{"OptionalLengthTooLong", 28, 0x2C, false, Notification{2, 0, ""}},
        OpenCorruption{"OptionalLengthTooShort", 28, 0x2A, false, Notification{2, 0, ""}},
        OpenCorruption{"ParameterNotCapabilities", 29, 0x01, false, Notification{2, 4, ""}},
        OpenCorruption{"ParameterLengthTooShort", 30, 0x28, false, Notification{2, 0, ""}},
        OpenCorruption{"CapabilityOverrunsParameter", 59, 0x0D, false, Notification{2, 0, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace speaker::wire

namespace speaker::wire {
namespace {

// Graceful Restart: flags and time in one 16-bit field, then AFI, SAFI and
// flags per family.
TEST(WireOpen, GracefulRestartCapabilityOctets) {
  struct Case {
    const char* name;
    GracefulRestart gr;
    std::string value;
  };
  const std::vector<Family> both{{1, 1}, {1, 133}};
  // The first flag sets the top bit of the 16-bit field, and the time fills its low 12 bits, so
  // 4095 with the flag gives 8FFF. The last flag sets 80 in each family's flags octet. With no
  // family, only the 16-bit field remains.
  const Case cases[] = {
      {"first start", {false, 120, both, false}, Hex("0078 0001 01 00 0001 85 00")},
      {"after a restart", {true, 120, both, true}, Hex("8078 0001 01 80 0001 85 80")},
      {"largest time", {true, 4095, both, false}, Hex("8FFF 0001 01 00 0001 85 00")},
      {"no family", {false, 1, {}, false}, Hex("0001")},
  };
  for (const Case& c : cases) {
    Capability cap = GracefulRestartCapability(c.gr);
    // 64 is 0x40, the code that GracefulRestartGoesLast expects at the end of the OPEN.
    EXPECT_EQ(cap.code, 64) << c.name;
    EXPECT_EQ(ToHex(cap.value), ToHex(c.value)) << c.name;
  }
}

// With graceful restart on, the capability follows all the others; the rest
// of the OPEN is as without it.
TEST(WireOpen, GracefulRestartGoesLast) {
  OwnOpenParams p = Params(false);
  p.graceful_restart = GracefulRestart{true, 90, {{1, 1}, {1, 133}}, true};
  // The OPEN is 12 octets longer than the plain eBGP one: 0x48 + 12 = 0x54, 0x2B + 12 = 0x37 and
  // 0x29 + 12 = 0x35. 90 seconds is 0x5A.
  const std::string expected = kMarker + Hex("0054 01  04 5BA0 005A 0A000001  37 0235") +
                               kCapsCommonHead + kCapsCommonTail +
                               Hex("400A 805A 0001 01 80 0001 85 80");
  EXPECT_EQ(ToHex(EncodeOpen(BuildOwnOpen(p))), ToHex(expected));
}

}  // namespace
}  // namespace speaker::wire
