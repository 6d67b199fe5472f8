/*
 * Tests api::CheckRails and the pieces behind it: prefix parsing, the CoverIndex that answers
 * whether a prefix lies inside any listed prefix, and PreparedRails, which checks long lists in
 * two halves. A table of cases fixes the exact message for each refusal, and with it the order of
 * checks: each entry in list order first, then the flowspec count, then the rtbh count. Bad
 * configured prefixes are refused with the list's name. A random comparison ties CoverIndex to the
 * plain covered() walk, and two large-list tests cover speed and the split check.
 */
#include "api/rails.hpp"

#include <gtest/gtest.h>

#include <random>

#include "util/run_beside.hpp"

namespace {

using announce::Announcement;

Announcement Rtbh(std::string dst) {
  Announcement a;
  a.Kind = "rtbh";
  a.Match.DstPrefix = std::move(dst);
  return a;
}

Announcement Flow(std::string dst) {
  Announcement a;
  a.Kind = "flowspec";
  a.Match.DstPrefix = std::move(dst);
  a.Action.Discard = true;
  return a;
}

// Two allowed /24s leave rtbh cases room outside the never_blackhole /28; the small limits make
// count errors easy to reach.
config::RailsConfig Rails() {
  config::RailsConfig r;
  r.AllowedDst = {"192.0.2.0/24", "198.51.100.0/24"};
  r.NeverBlackhole = {"192.0.2.0/28"};
  r.MaxFlowspec = 2;
  r.MaxRTBH = 1;
  return r;
}

struct RailsCase {
  std::string name;
  std::vector<Announcement> desired;
  std::string err;  // empty: passes
  config::RailsConfig rails = Rails();
};

class CheckRailsTest : public ::testing::TestWithParam<RailsCase> {};

// Each case either passes or fails with exactly one message, the first fault found.
TEST_P(CheckRailsTest, FirstFailureDecides) {
  const auto& tc = GetParam();
  auto st = api::CheckRails(tc.rails, tc.desired);
  if (tc.err.empty()) {
    EXPECT_TRUE(st.ok()) << st.error().message;
  } else {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, tc.err);
  }
}

// Starts from the shared rails and lets a case change only the fields it is about.
config::RailsConfig With(auto change) {
  auto r = Rails();
  change(r);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRailsTest,
    ::testing::Values(
        RailsCase{"empty_list_passes", {}, ""},
        RailsCase{"flowspec_inside_scope", {Flow("192.0.2.0/25")}, ""},
        RailsCase{"flowspec_wider_than_scope",
                  {Flow("192.0.2.0/23")},
                  "announcements[0]: 192.0.2.0/23 outside allowed_dst"},
        RailsCase{"flowspec_elsewhere",
                  {Flow("192.0.2.0/25"), Flow("203.0.113.0/24")},
                  "announcements[1]: 203.0.113.0/24 outside allowed_dst"},
        RailsCase{"rtbh_in_never_blackhole",
                  {Rtbh("192.0.2.5/32")},
                  "announcements[0]: 192.0.2.5/32 is in never_blackhole"},
        RailsCase{"flowspec_ignores_never_blackhole", {Flow("192.0.2.5/32")}, ""},
        RailsCase{"rtbh_outside_never_blackhole", {Rtbh("192.0.2.200/32")}, ""},
        RailsCase{"rtbh_over_limit",
                  {Rtbh("198.51.100.1/32"), Rtbh("198.51.100.2/32")},
                  "2 rtbh announcements exceed max_rtbh 1"},
        RailsCase{"duplicates_count",
                  {Rtbh("198.51.100.1/32"), Rtbh("198.51.100.1/32")},
                  "2 rtbh announcements exceed max_rtbh 1"},
        RailsCase{"flowspec_limit_tested_first",
                  {Flow("192.0.2.0/25"), Flow("192.0.2.128/25"), Flow("198.51.100.0/24"),
                   Rtbh("198.51.100.1/32"), Rtbh("198.51.100.2/32")},
                  "3 flowspec announcements exceed max_flowspec 2"},
        RailsCase{"first_bad_entry_reported",
                  {Flow("192.0.2.0/25"), Flow("192.0.2.1/32"), Flow("192.0.2.2/32"),
                   Flow("192.0.2.0/99"), Flow("192.0.2.3/32"), Flow("203.0.113.0/24")},
                  "announcements[3]: dst_prefix \"192.0.2.0/99\": ParsePrefix(\"192.0.2.0/99\"): "
                  "prefix length out of range"},
        RailsCase{"limits_checked_after_every_entry",
                  {Rtbh("198.51.100.1/32"), Rtbh("198.51.100.2/32"), Flow("203.0.113.0/24")},
                  "announcements[2]: 203.0.113.0/24 outside allowed_dst"},
        RailsCase{"host_bits_kept_in_message",
                  {Flow("203.0.113.7/24")},
                  "announcements[0]: 203.0.113.7/24 outside allowed_dst"},
        RailsCase{"allowed_entry_with_host_bits", {Rtbh("192.0.2.9/32")}, "", With([](auto& r) {
                    r.AllowedDst = {"192.0.2.77/24"};
                    r.NeverBlackhole = {};
                  })},
        RailsCase{"ipv6_allowed_entry_covers_nothing",
                  {Flow("192.0.2.0/25")},
                  "announcements[0]: 192.0.2.0/25 outside allowed_dst",
                  With([](auto& r) { r.AllowedDst = {"::/0"}; })},
        RailsCase{
            "zero_length_entry_covers_all_ipv4", {Flow("203.0.113.0/24")}, "", With([](auto& r) {
              // A /0 IPv4 entry covers every IPv4 prefix, while the ::/0 case above shows an IPv6
              // entry covers no IPv4 one.
              r.AllowedDst = {"0.0.0.0/0"};
            })},
        RailsCase{"negative_limit_rejects_empty_list",
                  {},
                  "0 rtbh announcements exceed max_rtbh -1",
                  With([](auto& r) { r.MaxRTBH = -1; })},
        RailsCase{"bad_allowed_dst",
                  {},
                  "rails.allowed_dst: ParsePrefix(\"x/24\"): ParseAddr(\"x\"): unable to parse IP",
                  With([](auto& r) {
                    // The message names the list and carries the parser's error; the valid first
                    // entry does not hide the bad second one.
                    r.AllowedDst = {"192.0.2.0/24", "x/24"};
                  })},
        RailsCase{"bad_never_blackhole",
                  {},
                  "rails.never_blackhole: ParsePrefix(\"10.0.0.1/33\"): prefix length out of "
                  "range",
                  With([](auto& r) { r.NeverBlackhole = {"10.0.0.1/33"}; })}),
    [](const auto& info) { return info.param.name; });

// Parsing keeps the list as written, with order, duplicates and host bits intact, so messages can
// quote entries exactly.
TEST(ParsePrefixes, KeepsOrderDuplicatesAndHostBits) {
  auto r = api::parsePrefixes({"192.0.2.77/24", "2001:db8::/32", "192.0.2.77/24"});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].String(), "192.0.2.77/24");
  EXPECT_TRUE((*r)[1].addr.Is6());
  EXPECT_EQ((*r)[2].String(), "192.0.2.77/24");
  EXPECT_TRUE(api::parsePrefixes({})->empty());
}

// The index must answer exactly as the plain walk does, for lists with host
// bits, mixed lengths, duplicates and IPv6 entries.
TEST(CoverIndex, AgreesWithPlainWalkOnRandomLists) {
  // A fixed seed keeps any failure reproducible.
  std::mt19937 rng(20261217);
  auto random_prefix = [&](bool v4) {
    netaddr::Prefix p;
    if (v4) {
      // A small address space so that hits are common.
      uint32_t a = 0xC0000200u | (rng() & 0xFFu);
      // One address in four also has bits flipped in the next byte up, so some fall outside the
      // small space.
      if (rng() % 4 == 0) a ^= rng() & 0x0000FF00u;
      p.addr = netaddr::Addr::FromV4(a);
      // Lengths cover the full range 0 to 32, /0 included.
      p.bits = static_cast<int>(rng() % 33);
    } else {
      p.addr.is4 = false;
      for (auto& b : p.addr.bytes) b = static_cast<uint8_t>(rng());
      p.bits = static_cast<int>(rng() % 129);
    }
    return p;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<netaddr::Prefix> list;
    // Lists of 0 to 39 entries, about one in eight of them IPv6.
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) list.push_back(random_prefix(rng() % 8 != 0));
    api::CoverIndex index(list);
    for (int q = 0; q < 200; ++q) {
      // About one query in sixteen is IPv6, so cross-family queries are compared too.
      auto p = random_prefix(rng() % 16 != 0);
      ASSERT_EQ(index.Covers(p), api::covered(p, list))
          << p.String() << " against " << list.size() << " entries";
    }
  }
}

TEST(CheckRails, LargeListsStayLinear) {
  // 5,000 allowed /32s and 100,000 entries: an accidental quadratic check
  // would take minutes here.
  config::RailsConfig rails;
  for (uint32_t i = 0; i < 5000; ++i) {
    // Allowed /32s spaced 7 apart, plus one wide entry that every announcement below must fall
    // inside for the check to pass.
    rails.AllowedDst.push_back(netaddr::Addr::FromV4(0x0A000000u + i * 7).String() + "/32");
  }
  rails.AllowedDst.push_back("172.16.0.0/12");
  rails.MaxFlowspec = 100000;
  rails.MaxRTBH = 100000;
  std::vector<Announcement> desired;
  for (uint32_t i = 0; i < 100000; ++i) {
    desired.push_back(Flow(netaddr::Addr::FromV4(0xAC100000u + i).String() + "/32"));
  }
  EXPECT_TRUE(api::CheckRails(rails, desired).ok());
}

}  // namespace

namespace {

// A list long enough to be checked in two halves: the first entry at fault
// still decides, wherever the faults lie, and the counts are the whole
// list's.
TEST(CheckRails, HalvesAnswerAsOneWalk) {
  // The list is long enough to pass util::kRunBesideFrom twice, so it is split; early and late put
  // faults in different halves.
  const size_t n = 2 * util::kRunBesideFrom + 3;
  const size_t late = n - 5, early = 7;
  config::RailsConfig rails;
  rails.AllowedDst = {"10.0.0.0/8"};
  rails.NeverBlackhole = {"10.255.0.0/16"};
  rails.MaxFlowspec = static_cast<int64_t>(n);
  // max_flowspec equals n, so an all-flowspec list sits exactly at the limit; max_rtbh 2 lets the
  // rtbh cases straddle the halves.
  rails.MaxRTBH = 2;
  std::vector<Announcement> valid;
  for (uint32_t i = 0; i < n; ++i) {
    valid.push_back(Flow(netaddr::Addr::FromV4(0x0A000000u + i).String() + "/32"));
  }
  struct Case {
    std::string name;
    std::vector<std::pair<size_t, Announcement>> put;  // entries replaced
    std::string err;
  };
  const Case cases[] = {
      {"all_valid", {}, ""},
      {"fault_in_second_half",
       {{late, Flow("11.0.0.1/32")}},
       "announcements[" + std::to_string(late) + "]: 11.0.0.1/32 outside allowed_dst"},
      {"faults_in_both_halves_first_wins",
       {{early, Rtbh("10.255.0.1/32")}, {late, Flow("bad")}},
       "announcements[" + std::to_string(early) + "]: 10.255.0.1/32 is in never_blackhole"},
      {"rtbh_counted_across_halves",
       {{early, Rtbh("10.0.0.1/32")}, {late, Rtbh("10.0.0.2/32")}, {late + 1, Rtbh("10.0.0.3/32")}},
       "3 rtbh announcements exceed max_rtbh 2"},
      {"rtbh_at_the_limit", {{early, Rtbh("10.0.0.1/32")}, {late, Rtbh("10.0.0.2/32")}}, ""},
  };
  // Prepared once and reused, so every case checks against the same parsed rails.
  auto prepared = api::PreparedRails::Prepare(rails);
  ASSERT_TRUE(prepared.ok());
  for (const auto& c : cases) {
    auto desired = valid;
    // Entries are replaced, not added, so each rtbh entry lowers the flowspec count by one.
    for (const auto& [at, a] : c.put) desired[at] = a;
    auto st = prepared->Check(desired);
    if (c.err.empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().message, c.err) << c.name;
    }
  }
}

}  // namespace
