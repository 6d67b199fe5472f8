/*
 * Tests of an announcement's validation and of its canonical key. Each parameterised case pairs an
 * entry with the first fault message expected, or an empty string for a valid entry. Each case is
 * checked against both Validate and ValidateDstV4, so the two must agree. The cases also pin the
 * order of checks: the prefix is parsed before the kind is looked at, and for rtbh the prefix
 * length is checked before the match fields. The CanonicalKey tests fix the exact pipe-joined text
 * and show which fields count toward identity.
 */
#include "announce/announcement.hpp"

#include <gtest/gtest.h>

#include <string>

namespace announce {
namespace {

// Sets only kind and destination; every other field keeps its default, which the valid rtbh cases
// depend on.
Announcement rtbh(std::string prefix) {
  Announcement a;
  a.Kind = "rtbh";
  a.Match.DstPrefix = std::move(prefix);
  return a;
}

// Takes both action values so a case can set neither, one or both of them.
Announcement flowspec(std::string prefix, bool discard, uint64_t rate) {
  Announcement a;
  a.Kind = "flowspec";
  a.Match.DstPrefix = std::move(prefix);
  a.Action.Discard = discard;
  a.Action.RateLimitBps = rate;
  return a;
}

// Works on a by-value copy, so a case can change one field of a builder's result inline without a
// named variable.
template <class F>
Announcement with(Announcement a, F change) {
  change(a);
  return a;
}

struct ValidateCase {
  std::string name;
  Announcement entry;
  std::string want;  // empty: valid
};

class ValidateTest : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ReportsTheFirstFault) {
  const auto& c = GetParam();
  util::Status st = c.entry.Validate();
  // The rails' form of the same checks answers alike.
  auto v4 = c.entry.ValidateDstV4();
  if (c.want.empty()) {
    EXPECT_TRUE(st.ok()) << st.error().message;
    ASSERT_TRUE(v4.ok()) << v4.error().message;
    // On success the IPv4 result must equal the general prefix result narrowed to V4, so both
    // paths read the same address and length.
    auto prefix = c.entry.ValidateDstPrefix();
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(v4->addr, prefix->addr.V4());
    EXPECT_EQ(v4->bits, prefix->bits);
  } else {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.want);
    ASSERT_FALSE(v4.ok());
    EXPECT_EQ(v4.error().message, c.want);
  }
}

// The last argument names each instance after the case's name field, so a failing case is reported
// by that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    testing::Values(
        ValidateCase{"rtbh_host_route", rtbh("192.0.2.7/32"), ""},
        ValidateCase{"rtbh_action_and_communities_not_examined",
                     with(rtbh("192.0.2.7/32"),
                          [](Announcement& a) {
                            // An action and a malformed community on an rtbh entry still pass, so
                            // rtbh validation does not look at either field.
                            a.Action = {true, 5};
                            a.Communities = {"not a community"};
                          }),
                     ""},
        ValidateCase{"rtbh_shorter_prefix", rtbh("192.0.2.7/31"),
                     "rtbh 192.0.2.7/31: must be a /32 host route"},
        ValidateCase{"rtbh_length_tested_before_match_fields",
                     with(rtbh("192.0.2.0/24"), [](Announcement& a) { a.Match.Proto = 6; }),
                     "rtbh 192.0.2.0/24: must be a /32 host route"},
        ValidateCase{"rtbh_proto", with(rtbh("192.0.2.7/32"), [](auto& a) { a.Match.Proto = 6; }),
                     "rtbh 192.0.2.7/32: match fields beyond dst_prefix are meaningless"},
        ValidateCase{"rtbh_src_port",
                     with(rtbh("192.0.2.7/32"), [](auto& a) { a.Match.SrcPort = 1; }),
                     "rtbh 192.0.2.7/32: match fields beyond dst_prefix are meaningless"},
        ValidateCase{"rtbh_dst_port",
                     with(rtbh("192.0.2.7/32"), [](auto& a) { a.Match.DstPort = 53; }),
                     "rtbh 192.0.2.7/32: match fields beyond dst_prefix are meaningless"},
        ValidateCase{"rtbh_tcp_flags",
                     with(rtbh("192.0.2.7/32"), [](auto& a) { a.Match.TCPFlags = 2; }),
                     "rtbh 192.0.2.7/32: match fields beyond dst_prefix are meaningless"},
        ValidateCase{"rtbh_ipv6", rtbh("2001:db8::1/128"),
                     "dst_prefix \"2001:db8::1/128\": v1 is IPv4-only"},
        ValidateCase{"flowspec_ipv4_mapped", flowspec("::ffff:192.0.2.7/128", true, 0),
                     "dst_prefix \"::ffff:192.0.2.7/128\": v1 is IPv4-only"},
        ValidateCase{"flowspec_discard_only", flowspec("192.0.2.0/24", true, 0), ""},
        ValidateCase{"flowspec_rate_only_default_route", flowspec("0.0.0.0/0", false, 1), ""},
        ValidateCase{"flowspec_host_bits_and_all_match_fields",
                     with(flowspec("192.0.2.7/24", false, 1000),
                          [](auto& a) {
                            // Every match field at its largest value, plus host bits in the
                            // prefix, still passes for flowspec, while rtbh refuses any match
                            // field beyond dst_prefix.
                            a.Match = {"192.0.2.7/24", 255, 65535, 65535, 255};
                          }),
                     ""},
        ValidateCase{"flowspec_both_actions", flowspec("192.0.2.0/24", true, 1),
                     "flowspec 192.0.2.0/24: exactly one of discard/rate_limit_bps required"},
        ValidateCase{"flowspec_no_action", flowspec("192.0.2.0/24", false, 0),
                     "flowspec 192.0.2.0/24: exactly one of discard/rate_limit_bps required"},
        ValidateCase{"kind_upper_case",
                     with(rtbh("192.0.2.7/32"), [](auto& a) { a.Kind = "RTBH"; }),
                     "unknown kind \"RTBH\""},
        ValidateCase{"kind_empty", with(rtbh("192.0.2.7/32"), [](auto& a) { a.Kind = ""; }),
                     "unknown kind \"\""},
        ValidateCase{"kind_quoted_with_escapes",
                     with(rtbh("192.0.2.7/32"), [](auto& a) { a.Kind = "a\"b\n"; }),
                     "unknown kind \"a\\\"b\\n\""},
        ValidateCase{"prefix_without_slash", rtbh("192.0.2.7"),
                     "dst_prefix \"192.0.2.7\": ParsePrefix(\"192.0.2.7\"): no '/'"},
        ValidateCase{"prefix_leading_zero", flowspec("192.0.2.07/32", true, 0),
                     "dst_prefix \"192.0.2.07/32\": ParsePrefix(\"192.0.2.07/32\"): "
                     "ParseAddr(\"192.0.2.07\"): IPv4 field has octet with leading zero"},
        ValidateCase{
            "prefix_too_long", flowspec("192.0.2.0/33", true, 0),
            "dst_prefix \"192.0.2.0/33\": ParsePrefix(\"192.0.2.0/33\"): prefix length out "
            "of range"},
        ValidateCase{"prefix_tested_before_kind",
                     with(rtbh("nope"), [](auto& a) { a.Kind = "other"; }),
                     "dst_prefix \"nope\": ParsePrefix(\"nope\"): no '/'"},
        ValidateCase{"prefix_empty", rtbh(""), "dst_prefix \"\": ParsePrefix(\"\"): no '/'"}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return info.param.name; });

// Worked example: the key joins kind, prefix, proto 17, source port 0, destination port 53, flags
// 0, discard false and rate 1000000 with '|'. It ends with the communities in brackets,
// space-separated and in the given order.
TEST(CanonicalKey, WorkedExamples) {
  Announcement fs = flowspec("192.0.2.10/32", false, 1000000);
  fs.Match.Proto = 17;
  fs.Match.DstPort = 53;
  EXPECT_EQ(fs.CanonicalKey(), "flowspec|192.0.2.10/32|17|0|53|0|false|1000000|[]");

  Announcement bh = rtbh("198.51.100.7/32");
  bh.Communities = {"65535:666", "64500:1"};
  EXPECT_EQ(bh.CanonicalKey(), "rtbh|198.51.100.7/32|0|0|0|0|false|0|[65535:666 64500:1]");
}

// Nothing is escaped or normalised: the '|' inside the kind appears as is, which can blur field
// boundaries, and UINT64_MAX prints in full.
TEST(CanonicalKey, LargestValuesAndTextsAsStored) {
  Announcement a;
  a.Kind = "Odd|kind";
  a.Match = {"192.0.2.7/24", 255, 65535, 65535, 255};
  a.Action = {true, UINT64_MAX};
  a.Communities = {"x"};
  EXPECT_EQ(a.CanonicalKey(),
            "Odd|kind|192.0.2.7/24|255|65535|65535|255|true|18446744073709551615|[x]");
}

// Changing the ID leaves the key alone, but reversing the communities changes it. A /24 written
// with host bits also differs from its network form, so the key uses the prefix text as stored.
TEST(CanonicalKey, IdentityIgnoresIDButNotOrderOrHostBits) {
  Announcement a = rtbh("192.0.2.7/32");
  a.ID = "first";
  a.Communities = {"65535:666", "64500:1"};
  Announcement b = a;
  b.ID = "second";
  EXPECT_EQ(a.CanonicalKey(), b.CanonicalKey());

  b.Communities = {"64500:1", "65535:666"};
  EXPECT_NE(a.CanonicalKey(), b.CanonicalKey());

  EXPECT_NE(flowspec("192.0.2.7/24", true, 0).CanonicalKey(),
            flowspec("192.0.2.0/24", true, 0).CanonicalKey());
}

}  // namespace
}  // namespace announce
