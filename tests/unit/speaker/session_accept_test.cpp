// Which neighbour an incoming connection belongs to, the reading of the global
// settings, and the speaker's log line layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speaker/log.hpp"
#include "speaker/settings.hpp"
#include "speaker/transport.hpp"

namespace speaker {
namespace {

// Parses an address for the table rows. A text that fails to parse records a failure naming that
// text and yields a default-constructed Addr, so the case still runs and shows its mismatch.
netaddr::Addr A(const char* text) {
  auto a = netaddr::ParseAddr(text);
  EXPECT_TRUE(a.ok()) << text;
  return a.ok() ? *a : netaddr::Addr{};
}

// One row of the accept table: the remote and local addresses as the socket reports them, the
// configured neighbours as address and local-address texts, and the decision expected.
struct AcceptCase {
  const char* name;
  const char* remote;
  const char* local;
  std::vector<AcceptCandidate> neighbours;
  AcceptDecision::Kind kind;
  // Position of the chosen neighbour in `neighbours`. It is compared only when the decision names
  // a neighbour, so kUnknownSource rows leave it at 0.
  size_t index;
};

class AcceptFilter : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptFilter, MatchesCanonicalTextExactly) {
  const AcceptCase& c = GetParam();
  const AcceptDecision d = FilterIncoming(A(c.remote), A(c.local), c.neighbours);
  EXPECT_EQ(d.kind, c.kind);
  // kUnknownSource names no neighbour, so its index carries no meaning and is not checked.
  if (d.kind != AcceptDecision::Kind::kUnknownSource) {
    EXPECT_EQ(d.index, c.index);
  }
}

using K = AcceptDecision::Kind;

// The last argument names each instance after its row's `name`, so every row needs a distinct name
// made only of identifier characters.
INSTANTIATE_TEST_SUITE_P(
    Session, AcceptFilter,
    ::testing::Values(
        AcceptCase{"Ipv4",
                   "192.0.2.9",
                   "192.0.2.1",
                   {{"192.0.2.10", ""}, {"192.0.2.9", ""}},
                   K::kHandOver,
                   1},
        AcceptCase{
            "UnknownSource", "192.0.2.11", "192.0.2.1", {{"192.0.2.10", ""}}, K::kUnknownSource, 0},
        // An IPv4 client on a dual-stack socket appears as ::ffff:a.b.c.d.
        AcceptCase{"MappedSourceIsIpv4",
                   "::ffff:192.0.2.9",
                   "::ffff:192.0.2.1",
                   {{"192.0.2.9", "192.0.2.1"}},
                   K::kHandOver,
                   0},
        AcceptCase{
            "Ipv6Canonical", "2001:db8::1", "2001:db8::2", {{"2001:db8::1", ""}}, K::kHandOver, 0},
        AcceptCase{"Ipv6UpperCaseNeverMatches",
                   "2001:db8::1",
                   "2001:db8::2",
                   {{"2001:DB8::1", ""}},
                   K::kUnknownSource,
                   0},
        AcceptCase{"Ipv6UncompressedNeverMatches",
                   "2001:db8::1",
                   "2001:db8::2",
                   {{"2001:db8:0:0:0:0:0:1", ""}},
                   K::kUnknownSource,
                   0},
        AcceptCase{"Ipv4LeadingZerosNeverMatch",
                   "192.0.2.9",
                   "192.0.2.1",
                   {{"192.0.2.09", ""}},
                   K::kUnknownSource,
                   0},
        AcceptCase{"ZoneIsPartOfTheText",
                   "fe80::1%eth0",
                   "fe80::2%eth0",
                   {{"fe80::1", ""}},
                   K::kUnknownSource,
                   0},
        AcceptCase{
            "ZoneMatches", "fe80::1%eth0", "fe80::2%eth0", {{"fe80::1%eth0", ""}}, K::kHandOver, 0},
        AcceptCase{"LocalAddressMatches",
                   "192.0.2.9",
                   "192.0.2.1",
                   {{"192.0.2.9", "192.0.2.1"}},
                   K::kHandOver,
                   0},
        AcceptCase{"LocalAddressMismatch",
                   "192.0.2.9",
                   "192.0.2.2",
                   {{"192.0.2.9", "192.0.2.1"}},
                   K::kLocalMismatch,
                   0},
        AcceptCase{"LocalWildcard4",
                   "192.0.2.9",
                   "192.0.2.2",
                   {{"192.0.2.9", "0.0.0.0"}},
                   K::kHandOver,
                   0},
        AcceptCase{"LocalWildcard6",
                   "2001:db8::1",
                   "2001:db8::2",
                   {{"2001:db8::1", "::"}},
                   K::kHandOver,
                   0},
        // A local address written in another form matches nothing either.
        AcceptCase{"LocalUpperCaseNeverMatches",
                   "2001:db8::1",
                   "2001:db8::a",
                   {{"2001:db8::1", "2001:db8::A"}},
                   K::kLocalMismatch,
                   0}),
    [](const ::testing::TestParamInfo<AcceptCase>& i) { return std::string(i.param.name); });

struct RouterIdCase {
  const char* name;
  const char* text;
  bool ok;
  uint32_t id;
};

class RouterId : public ::testing::TestWithParam<RouterIdCase> {};

TEST_P(RouterId, Identifier) {
  const RouterIdCase& c = GetParam();
  auto r = RouterIdentifier(c.text);
  // ASSERT stops the case before `*r` is read when the outcome differs from the row, and streams
  // the error text when parsing failed.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
  if (c.ok) {
    EXPECT_EQ(*r, c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, RouterId,
    ::testing::Values(RouterIdCase{"Ipv4", "192.0.2.1", true, 0xC0000201},
                      RouterIdCase{"Mapped", "::ffff:10.1.2.3", true, 0x0A010203},
                      RouterIdCase{"OtherIpv6IsZero", "2001:db8::1", true, 0},
                      RouterIdCase{"Zone", "fe80::1%eth0", false, 0},
                      RouterIdCase{"NotAnAddress", "router1", false, 0},
                      RouterIdCase{"Empty", "", false, 0}),
    [](const ::testing::TestParamInfo<RouterIdCase>& i) { return std::string(i.param.name); });

// The result is ok-wrapped and optional: -1 means no listener (nullopt), 0 selects 179, 1 to 65535
// pass through unchanged, and anything above 65535 is an error.
TEST(Session, ListenPort) {
  EXPECT_EQ(*ListenPort(-1), std::nullopt);
  EXPECT_EQ(*ListenPort(0), std::optional<uint16_t>(179));
  EXPECT_EQ(*ListenPort(1179), std::optional<uint16_t>(1179));
  EXPECT_EQ(*ListenPort(65535), std::optional<uint16_t>(65535));
  EXPECT_FALSE(ListenPort(65536).ok());
  EXPECT_FALSE(ListenPort(70000).ok());
}

// Without a local address, the zone of a link-local neighbour must name an existing interface. A
// truncated IPv4 text such as "192.0.2." is rejected either way.
TEST(Session, ZonedNeighbourNeedsAnInterfaceWithoutLocalAddress) {
  EXPECT_FALSE(NeighborAddress("fe80::1%no-such-if0", false).ok());
  // With a local address the zone is not checked here.
  EXPECT_TRUE(NeighborAddress("fe80::1%no-such-if0", true).ok());
  EXPECT_TRUE(NeighborAddress("192.0.2.1", false).ok());
  EXPECT_FALSE(NeighborAddress("192.0.2.", false).ok());
}

TEST(SessionLog, PlainLineHasFieldsInKeyOrder) {
  // 2026-03-01T10:15:30.123Z
  const int64_t t = 1772360130123;
  // `t` is milliseconds since the epoch, printed as UTC with millisecond precision. Fields after
  // msg come out sorted by key, so address precedes reason whatever order they were given in.
  // Values containing a space are quoted.
  EXPECT_EQ(log::FormatPlain(t, log::Level::kInfo, "session down",
                             {{"reason", "hold timer expired"}, {"address", "192.0.2.1"}}),
            "time=2026-03-01T10:15:30.123Z level=info msg=\"session down\" address=192.0.2.1 "
            "reason=\"hold timer expired\"\n");
  // kWarn prints as "warning". A value with no space, such as "x", stays bare. The empty value
  // becomes "". In the value of e, quotes and the newline are escaped inside the quotes, and e
  // sorts before k.
  EXPECT_EQ(log::FormatPlain(t, log::Level::kWarn, "x", {{"k", ""}, {"e", "a=b \"q\"\n"}}),
            "time=2026-03-01T10:15:30.123Z level=warning msg=x e=\"a=b \\\"q\\\"\\n\" k=\"\"\n");
}

TEST(SessionLog, TerminalLineIsColouredAndShort) {
  // The terminal form prints the level upper-cased and coloured, then the time 12 zero-padded to
  // four digits in brackets, then the message. Each key is coloured the same way.
  const std::string line =
      log::FormatTerminal(12, log::Level::kWarn, "hold timer expired", {{"address", "192.0.2.1"}});
  // rfind with start position 0 can only match at 0, so comparing its result with 0 checks that
  // the line begins with the expected prefix.
  EXPECT_EQ(line.rfind("\x1b[33mWARN\x1b[0m[0012] hold timer expired", 0), 0u) << line;
  EXPECT_NE(line.find("\x1b[33maddress\x1b[0m=192.0.2.1\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace speaker
