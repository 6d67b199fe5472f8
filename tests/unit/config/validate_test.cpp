// applyDefaults and validate: which zero values get defaults, and which
// failure validate reports first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.hpp"

namespace config {
namespace {

// Builds a configuration that passes validate, so each case below changes only the field it tests.
// applyDefaults runs last, so the defaulted fields already hold values inside the ranges validate
// checks. Two peers and two scope prefixes let cases aim at a later index.
Config ValidConfig() {
  Config c;
  c.BGP.AS = 64512;
  c.BGP.RouterID = "192.0.2.10";
  c.BGP.Peers = {{"192.0.2.20", 64513}, {"192.0.2.21", 64513}};
  c.API.Listen = "127.0.0.1:8080";
  c.API.Token = "s3cret";
  c.Rails.AllowedDst = {"198.51.100.0/24", "203.0.113.0/24"};
  c.Rails.NeverBlackhole = {"198.51.100.1/32"};
  c.applyDefaults();
  return c;
}

TEST(ApplyDefaults, FillsZeroValuesOnly) {
  Config zero;
  // A default-constructed Config holds zeros and empty strings. applyDefaults replaces those zeros
  // only in the eight fields checked next.
  zero.applyDefaults();
  EXPECT_EQ(zero.BGP.Port, 179);
  EXPECT_EQ(zero.RTBH.NextHop, "192.0.2.1");
  EXPECT_EQ(zero.RTBH.Communities, std::vector<std::string>{"65535:666"});
  EXPECT_EQ(zero.Rails.MaxFlowspec, 1000);
  EXPECT_EQ(zero.Rails.MaxRTBH, 100);
  EXPECT_EQ(zero.BGP.UnknownSourceLogInterval, 60);
  EXPECT_EQ(zero.BGP.UnknownSourceLogSources, 1024);
  EXPECT_EQ(zero.MetricsAcceptEntries, 64);
  // Nothing else has a default.
  EXPECT_EQ(zero.BGP.AS, 0u);
  EXPECT_TRUE(zero.BGP.RouterID.empty());
  EXPECT_TRUE(zero.BGP.LocalAddress.empty());
  EXPECT_TRUE(zero.API.Listen.empty());
  EXPECT_TRUE(zero.MetricsListen.empty());
  EXPECT_TRUE(zero.Rails.AllowedDst.empty());

  // Only a zero value triggers a default. Non-default positive values and negative limits such as
  // -1 and -5 are left exactly as set.
  Config set;
  set.BGP.Port = 1179;
  set.RTBH.NextHop = "2001:db8::1";
  set.RTBH.Communities = {"65000:1", "65000:2"};
  set.Rails.MaxFlowspec = -1;
  set.Rails.MaxRTBH = -5;
  // The copy is taken before the call, so the checks below compare against what was set rather
  // than against themselves.
  Config before = set;
  set.applyDefaults();
  EXPECT_EQ(set.BGP.Port, before.BGP.Port);
  EXPECT_EQ(set.RTBH.NextHop, before.RTBH.NextHop);
  EXPECT_EQ(set.RTBH.Communities, before.RTBH.Communities);
  EXPECT_EQ(set.Rails.MaxFlowspec, -1);
  EXPECT_EQ(set.Rails.MaxRTBH, -5);
}

// One validate scenario: a name that becomes the test's name, a change applied to ValidConfig, and
// the exact message of the first failing check.
struct ValidateCase {
  const char* name;
  std::function<void(Config&)> change;
  const char* want;  // empty: valid
};

// gtest uses this to print a parameter in failure output. Printing only the name avoids a dump of
// the struct's bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, FirstFailure) {
  Config c = ValidConfig();
  GetParam().change(c);
  util::Status st = c.validate();
  // An ok status maps to the empty string, so an empty want means the change must leave the config
  // valid. Otherwise the whole message must match, which fixes both which check fails and its
  // wording.
  EXPECT_EQ(st.ok() ? "" : st.error().message, GetParam().want);
}

// Together the cases pin the order of checks by making two fields fail at once. The AS comes
// first: an all-zero Config{} fails on the AS even though its zero log interval is out of range.
// The numeric ranges come before the token, the router ID before the peer list, and each peer's
// address before its AS. Peers are checked in index order, the token before listen, the scope
// before the next hop, and allowed_dst before never_blackhole.
INSTANTIATE_TEST_SUITE_P(
    Steps, ValidateTest,
    ::testing::Values(
        ValidateCase{"Valid", [](Config&) {}, ""},
        ValidateCase{"IPv6AddressesPass",
                     [](Config& c) {
                       // IPv6 passes wherever an address or prefix is parsed, including a peer
                       // address with a zone. A zone is refused only inside a prefix, as
                       // NeverBlackholeEntry shows.
                       c.BGP.RouterID = "2001:db8::10";
                       c.RTBH.NextHop = "::1";
                       c.BGP.Peers[0].Address = "fe80::1%eth0";
                       c.Rails.AllowedDst = {"2001:db8::/32"};
                     },
                     ""},
        ValidateCase{"NotCheckedHere",
                     [](Config& c) {
                       // validate checks none of these. Bad formats for the local address, metrics
                       // and API listen, a negative port or RTBH limit, a malformed community and
                       // a duplicated scope prefix all pass.
                       c.BGP.LocalAddress = "not an address";
                       c.BGP.Port = -1;
                       c.MetricsListen = "nonsense";
                       c.API.Listen = "no port";
                       c.RTBH.Communities = {"bad"};
                       c.Rails.MaxRTBH = -5;
                       c.Rails.AllowedDst = {"10.0.0.0/8", "10.0.0.0/8"};
                     },
                     ""},
        ValidateCase{"ASMissing", [](Config& c) { c.BGP.AS = 0; }, "bgp.as is required"},
        ValidateCase{"LogIntervalNegative",
                     [](Config& c) {
                       // The token is emptied too, yet the log-interval message is reported, so
                       // this range check runs before the token check.
                       c.BGP.UnknownSourceLogInterval = -1;
                       c.API.Token = "";
                     },
                     "bgp.unknown_source_log_interval must be 1 to 86400 seconds"},
        ValidateCase{"LogIntervalAboveADay",
                     [](Config& c) { c.BGP.UnknownSourceLogInterval = 86401; },
                     "bgp.unknown_source_log_interval must be 1 to 86400 seconds"},
        ValidateCase{"LogSourcesNegative", [](Config& c) { c.BGP.UnknownSourceLogSources = -1; },
                     "bgp.unknown_source_log_sources must not be negative"},
        ValidateCase{"DesiredTTLNegative", [](Config& c) { c.API.DesiredTTL = -1; },
                     "api.desired_ttl must be 0 (off) to 31622400 seconds"},
        ValidateCase{"DesiredTTLAboveAYear", [](Config& c) { c.API.DesiredTTL = 366 * 86400 + 1; },
                     "api.desired_ttl must be 0 (off) to 31622400 seconds"},
        ValidateCase{"DesiredTTLAYear", [](Config& c) { c.API.DesiredTTL = 366 * 86400; }, ""},
        ValidateCase{"RestartTimeNegative", [](Config& c) { c.BGP.RestartTime = -1; },
                     "bgp.graceful_restart.restart_time must be 0 (off) to 4095 seconds"},
        ValidateCase{"RestartTimeOver12Bits", [](Config& c) { c.BGP.RestartTime = 4096; },
                     "bgp.graceful_restart.restart_time must be 0 (off) to 4095 seconds"},
        ValidateCase{"RestartTimeLargest", [](Config& c) { c.BGP.RestartTime = 4095; }, ""},
        ValidateCase{"AcceptEntriesNegative", [](Config& c) { c.MetricsAcceptEntries = -1; },
                     "metrics_accept_entries must not be negative"},
        ValidateCase{"ASBeforeEverythingElse", [](Config& c) { c = Config{}; },
                     "bgp.as is required"},
        ValidateCase{"RouterIDEmpty", [](Config& c) { c.BGP.RouterID = ""; },
                     "bgp.router_id: ParseAddr(\"\"): unable to parse IP"},
        ValidateCase{"RouterIDBad",
                     [](Config& c) {
                       // Peers are removed as well, yet the router ID error is reported, so the
                       // router ID is parsed before the empty peer list is noticed.
                       c.BGP.RouterID = "1.2.3";
                       c.BGP.Peers.clear();
                     },
                     "bgp.router_id: ParseAddr(\"1.2.3\"): IPv4 address too short"},
        ValidateCase{"NoPeers", [](Config& c) { c.BGP.Peers.clear(); },
                     "bgp.peers must not be empty"},
        ValidateCase{"PeerAddressBeforeItsAS",
                     [](Config& c) {
                       // Peer 0 gets both a bad address (a field above 255) and a zero AS. Only
                       // the address is reported, so a peer's address is checked before its AS.
                       c.BGP.Peers[0] = {"10.0.0.256", 0};
                     },
                     "bgp.peers[0].address: ParseAddr(\"10.0.0.256\"): IPv4 field has value >255"},
        ValidateCase{"LaterPeerAS", [](Config& c) { c.BGP.Peers[1].AS = 0; },
                     "bgp.peers[1].as is required"},
        ValidateCase{"PasswordOfTheLongestKey",
                     [](Config& c) { c.BGP.Peers[1].Password = std::string(80, 'k'); }, ""},
        ValidateCase{"PasswordTooLongAfterItsAS",
                     [](Config& c) {
                       // 81 bytes is one over the limit, while 80 passes in the case above. Peer
                       // 0's password is reported before peer 1's missing AS, so each peer is
                       // checked completely before the next.
                       c.BGP.Peers[0].Password = std::string(81, 'k');
                       c.BGP.Peers[1].AS = 0;
                     },
                     "bgp.peers[0].password is longer than 80 bytes (the TCP-MD5 limit)"},
        ValidateCase{"PeersInOrder",
                     [](Config& c) {
                       // Peer 0's AS and peer 1's address both fail. Index order decides, so peer
                       // 0 is reported.
                       c.BGP.Peers[0].AS = 0;
                       c.BGP.Peers[1].Address = "x";
                     },
                     "bgp.peers[0].as is required"},
        ValidateCase{"PeerAddressPrefixIsNotAnAddress",
                     [](Config& c) { c.BGP.Peers[1].Address = "192.0.2.0/24"; },
                     "bgp.peers[1].address: ParseAddr(\"192.0.2.0/24\"): unexpected character "
                     "(at \"/24\")"},
        ValidateCase{"TokenMissing",
                     [](Config& c) {
                       // Token and listen are both empty. The token is reported first.
                       c.API.Token = "";
                       c.API.Listen = "";
                     },
                     "api.token is required"},
        ValidateCase{"ListenMissing", [](Config& c) { c.API.Listen = ""; },
                     "api.listen is required"},
        ValidateCase{"NoScope",
                     [](Config& c) {
                       // The next hop is also bad, but the empty scope is reported first.
                       c.Rails.AllowedDst.clear();
                       c.RTBH.NextHop = "bad";
                     },
                     "rails.allowed_dst must not be empty (the daemon refuses to announce "
                     "without a scope)"},
        ValidateCase{"ScopeEntryAtThirdPosition",
                     [](Config& c) { c.Rails.AllowedDst.push_back("10.0.0.0/33"); },
                     "rails.allowed_dst[2]: ParsePrefix(\"10.0.0.0/33\"): prefix length out of "
                     "range"},
        ValidateCase{"ScopeEntryIsAnAddress", [](Config& c) { c.Rails.AllowedDst[0] = "10.0.0.1"; },
                     "rails.allowed_dst[0]: ParsePrefix(\"10.0.0.1\"): no '/'"},
        ValidateCase{"ScopeBeforeNeverBlackhole",
                     [](Config& c) {
                       // Both prefix lists have a bad entry, and allowed_dst is reported. The
                       // message nests the inner address parse error inside the prefix error.
                       c.Rails.AllowedDst[1] = "x/8";
                       c.Rails.NeverBlackhole[0] = "y/8";
                     },
                     "rails.allowed_dst[1]: ParsePrefix(\"x/8\"): ParseAddr(\"x\"): unable to "
                     "parse IP"},
        ValidateCase{"NeverBlackholeEntry",
                     [](Config& c) { c.Rails.NeverBlackhole.push_back("fe80::1%eth0/64"); },
                     "rails.never_blackhole[1]: ParsePrefix(\"fe80::1%eth0/64\"): IPv6 zones "
                     "cannot be present in a prefix"},
        ValidateCase{"NextHopLast", [](Config& c) { c.RTBH.NextHop = "192.0.2.1 "; },
                     "rtbh.next_hop: ParseAddr(\"192.0.2.1 \"): unexpected character (at \" \")"}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) {
      // The case name becomes the test name's suffix, so each name must be unique and made only of
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace config
