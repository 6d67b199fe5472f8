/*
 * Checks how announcements become speaker paths. Community text is parsed to 32-bit values, bit
 * rates become single-precision floats, and buildPath assembles an rtbh or flowspec path with its
 * attributes. The helpers rtbh, defaults and communitiesOf build the inputs and pick the
 * communities attribute out of a result. The tests read attrs and nlri by position, so they depend
 * on the order in which buildPath emits rules and attributes.
 */
#include "bgp/paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

namespace bgp {
namespace {

// One table row: the text, and either the expected 32-bit value or the exact error message. The
// value is checked only for ok rows and the message only for failing ones.
struct CommunityCase {
  const char* text;
  bool ok;
  uint32_t value;
  const char* error;
};

TEST(ParseCommunity, Table) {
  // The ASN goes in the high 16 bits and VALUE in the low 16, so 64500:1 is (64500 << 16) | 1.
  // Leading zeros are accepted, each half is capped at 65535, and a sign or a space inside a half
  // is a syntax error.
  const CommunityCase cases[] = {
      {"0:0", true, 0, ""},
      {"65535:666", true, 0xFFFF029A, ""},
      {"65535:65535", true, 0xFFFFFFFF, ""},
      {"00065535:0666", true, 0xFFFF029A, ""},
      {"64500:1", true, (64500u << 16) | 1, ""},
      {"65536:1", false, 0,
       R"(community "65536:1": ParseUint: parsing "65536": value out of range)"},
      {"1:65536", false, 0,
       R"(community "1:65536": ParseUint: parsing "65536": value out of range)"},
      {"1:2:3", false, 0, R"(community "1:2:3": ParseUint: parsing "2:3": invalid syntax)"},
      {":5", false, 0, R"(community ":5": ParseUint: parsing "": invalid syntax)"},
      {"5:", false, 0, R"(community "5:": ParseUint: parsing "": invalid syntax)"},
      {"+1:2", false, 0, R"(community "+1:2": ParseUint: parsing "+1": invalid syntax)"},
      {"1: 2", false, 0, R"(community "1: 2": ParseUint: parsing " 2": invalid syntax)"},
      // Scanning from the left: the first fault decides.
      {"70000x:1", false, 0,
       R"(community "70000x:1": ParseUint: parsing "70000x": value out of range)"},
      {"7x0000:1", false, 0,
       R"(community "7x0000:1": ParseUint: parsing "7x0000": invalid syntax)"},
      {"65535666", false, 0, R"(community "65535666": want ASN:VALUE)"},
      {"bad", false, 0, R"(community "bad": want ASN:VALUE)"},
  };
  for (const auto& c : cases) {
    auto r = parseCommunity(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // Value and message are compared only when ok matches the row, so a wrong outcome is reported
    // once by the ok check and a failed result is never dereferenced.
    if (c.ok && r.ok()) {
      EXPECT_EQ(*r, c.value) << c.text;
    }
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// trafficRate divides bits per second by eight and returns a float. Comparing the exact bit
// pattern through bit_cast catches a rounding difference that an approximate float comparison
// would let through.
TEST(TrafficRate, SinglePrecisionConversion) {
  const struct {
    uint64_t bps;
    uint32_t bits;
  } cases[] = {
      {1, 0x3E000000},                                     // 0.125
      {1000000, 0x47F42400},                               // 125,000 bytes/s
      {16777217, 0x4A000000},                              // rounds to 2^24 first
      {std::numeric_limits<uint64_t>::max(), 0x5E000000},  // 2^64 / 8 = 2^61
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(trafficRate(c.bps)), c.bits) << c.bps;
  }
}

announce::Announcement rtbh(const char* prefix, std::vector<std::string> communities = {}) {
  announce::Announcement a;
  a.Kind = "rtbh";
  a.Match.DstPrefix = prefix;
  a.Communities = std::move(communities);
  return a;
}

// The configured next hop and single community, used for any rtbh announcement that brings no
// communities of its own.
config::RTBHConfig defaults() {
  return config::RTBHConfig{"192.0.2.1", {"65535:666"}};
}

// The communities attribute is expected third in attrs. at() throws if there are fewer than three,
// and std::get throws if that slot holds another attribute, so either case fails the test.
const speaker::CommunitiesAttr& communitiesOf(const speaker::Path& p) {
  return std::get<speaker::CommunitiesAttr>(p.attrs.at(2));
}

TEST(RtbhPath, AttributesAndCommunityChoice) {
  auto p = buildPath(defaults(), rtbh("203.0.113.7/32"));
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->afi, 1);
  EXPECT_EQ(p->safi, 1);
  const auto& nlri = std::get<speaker::IPv4Prefix>(p->nlri);
  EXPECT_EQ(nlri.address, "203.0.113.7");
  EXPECT_EQ(nlri.prefix_len, 32u);
  // Exactly three attributes, in fixed order: origin, next hop, then communities.
  ASSERT_EQ(p->attrs.size(), 3u);
  EXPECT_EQ(std::get<speaker::OriginAttr>(p->attrs[0]).origin, 2u);
  EXPECT_EQ(std::get<speaker::NextHopAttr>(p->attrs[1]).next_hop, "192.0.2.1");
  EXPECT_EQ(communitiesOf(*p).communities, (std::vector<uint32_t>{0xFFFF029A}));

  // Own communities replace the configured ones; duplicates are kept.
  auto own = buildPath(defaults(), rtbh("203.0.113.7/32", {"64500:1"}));
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(communitiesOf(*own).communities, (std::vector<uint32_t>{(64500u << 16) | 1}));
  auto dup = buildPath(defaults(), rtbh("203.0.113.7/32", {"65535:666", "65535:666"}));
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(communitiesOf(*dup).communities, (std::vector<uint32_t>{0xFFFF029A, 0xFFFF029A}));
}

TEST(RtbhPath, FirstBadCommunityDecides) {
  // Parsing stops at the first community that fails, so "x:y" after "bad" is never reported.
  auto p = buildPath(defaults(), rtbh("203.0.113.7/32", {"1:1", "bad", "x:y"}));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, R"(community "bad": want ASN:VALUE)");

  // A malformed configured community fails every rtbh entry without its own.
  auto cfg = defaults();
  cfg.Communities = {"65535-666"};
  auto q = buildPath(cfg, rtbh("203.0.113.7/32"));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, R"(community "65535-666": want ASN:VALUE)");
}

TEST(FlowspecPath, ComponentsInTypeOrderAndRate) {
  announce::Announcement a;
  a.Kind = "flowspec";
  a.Match = {"203.0.113.77/26", 6, 1234, 443, 0x12};
  a.Action.RateLimitBps = 1000000;
  a.Communities = {"bad"};  // not carried on a flowspec path
  auto p = buildPath(defaults(), a);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->afi, 1);
  EXPECT_EQ(p->safi, 133);
  // Besides the destination prefix there is one numeric rule per non-zero match field, ordered by
  // rule type rather than by field position. That is why 443, the third Match field, comes before
  // 1234, the second.
  const auto& rules = std::get<speaker::FlowSpecNLRI>(p->nlri).rules;
  ASSERT_EQ(rules.size(), 5u);
  const auto& dst = std::get<speaker::FlowSpecPrefixRule>(rules[0]);
  EXPECT_EQ(dst.type, 1u);
  EXPECT_EQ(dst.address, "203.0.113.77");  // host bits kept here
  EXPECT_EQ(dst.prefix_len, 26u);
  const uint32_t types[] = {3, 5, 6, 9};
  const uint64_t values[] = {6, 443, 1234, 0x12};
  for (int i = 0; i < 4; ++i) {
    const auto& r = std::get<speaker::FlowSpecNumericRule>(rules[i + 1]);
    EXPECT_EQ(r.type, types[i]);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].op, 0x81u);
    EXPECT_EQ(r.items[0].value, values[i]);
  }
  ASSERT_EQ(p->attrs.size(), 3u);
  // A flowspec path carries a zero next hop instead of the configured rtbh one.
  EXPECT_EQ(std::get<speaker::NextHopAttr>(p->attrs[1]).next_hop, "0.0.0.0");
  const auto& ext = std::get<speaker::ExtendedCommunitiesAttr>(p->attrs[2]).communities;
  ASSERT_EQ(ext.size(), 1u);
  const auto& rate = std::get<speaker::TrafficRateExtended>(ext[0]);
  EXPECT_EQ(rate.as, 0u);
  // 1,000,000 bits per second divided by eight is 125,000 bytes per second, which a float holds
  // exactly.
  EXPECT_EQ(rate.rate, 125000.0f);
}

// Each zero match field adds no rule, so only the prefix rule is left. With Discard set, the rate
// is written as 0 although 5000 was asked for.
TEST(FlowspecPath, ZeroFieldsGiveNoComponentAndDiscardWins) {
  announce::Announcement a;
  a.Kind = "flowspec";
  a.Match.DstPrefix = "0.0.0.0/0";
  a.Action = {true, 5000};
  auto p = buildPath(defaults(), a);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(std::get<speaker::FlowSpecNLRI>(p->nlri).rules.size(), 1u);
  const auto& ext = std::get<speaker::ExtendedCommunitiesAttr>(p->attrs[2]).communities;
  EXPECT_EQ(std::get<speaker::TrafficRateExtended>(ext[0]).rate, 0.0f);
}

// Kind is matched case-sensitively. A prefix without a length is refused, and the prefix parser's
// message is passed through unchanged.
TEST(BuildPath, Refusals) {
  announce::Announcement a = rtbh("203.0.113.7/32");
  a.Kind = "RTBH";
  auto p = buildPath(defaults(), a);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, R"(unknown kind "RTBH")");

  auto q = buildPath(defaults(), rtbh("203.0.113.7"));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, R"(ParsePrefix("203.0.113.7"): no '/')");
}

}  // namespace
}  // namespace bgp
