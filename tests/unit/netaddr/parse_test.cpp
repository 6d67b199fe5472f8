/*
 * Tests netaddr parsing of addresses and prefixes through fixed tables: each error message with
 * its quoted input and, where given, the rest of the input from the failing character; accepted
 * inputs with their printed and canonical forms, byte layout and family; prefix lengths and
 * containment. A final test runs fixed and 40000 generated near-IPv4 strings through both
 * ParseAddr and ParsePrefix and the detail full parsers, and requires the same outcome, value or
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "netaddr/netaddr.hpp"

namespace {

// Input text and the exact error message expected for it.
struct BadCase {
  const char* in;
  const char* want;
};

// Every failure reason, with the position part where the parser reports one.
const BadCase kBadAddrs[] = {
    {"", R"(ParseAddr(""): unable to parse IP)"},
    {"abc", R"(ParseAddr("abc"): unable to parse IP)"},
    {"%eth0", R"(ParseAddr("%eth0"): missing IPv6 address)"},
    {"x%y:1", R"(ParseAddr("x%y:1"): missing IPv6 address)"},
    // IPv4
    {"1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)"},
    {"1.2.3.4.5", R"(ParseAddr("1.2.3.4.5"): IPv4 address too long)"},
    {"1.2.3.x", R"(ParseAddr("1.2.3.x"): unexpected character (at "x"))"},
    {"1.2.3.4 ", R"(ParseAddr("1.2.3.4 "): unexpected character (at " "))"},
    {"1.2.3.4:80", R"(ParseAddr("1.2.3.4:80"): unexpected character (at ":80"))"},
    {"1.2.3.4%eth0", R"(ParseAddr("1.2.3.4%eth0"): unexpected character (at "%eth0"))"},
    {"-1.2.3.4", R"(ParseAddr("-1.2.3.4"): unexpected character (at "-1.2.3.4"))"},
    {"1.2.3.07", R"(ParseAddr("1.2.3.07"): IPv4 field has octet with leading zero)"},
    {"00.1.2.3", R"(ParseAddr("00.1.2.3"): IPv4 field has octet with leading zero)"},
    {"1.2.3.256", R"(ParseAddr("1.2.3.256"): IPv4 field has value >255)"},
    {"1.2.3.2555", R"(ParseAddr("1.2.3.2555"): IPv4 field has value >255)"},
    {".1.2.3", R"(ParseAddr(".1.2.3"): IPv4 field must have at least one digit (at ".1.2.3"))"},
    {"1.2.3.", R"(ParseAddr("1.2.3."): IPv4 field must have at least one digit (at "."))"},
    {"1..2.3", R"(ParseAddr("1..2.3"): IPv4 field must have at least one digit (at ".2.3"))"},
    // IPv6
    {"fe80::1%", R"(ParseAddr("fe80::1%"): zone must be a non-empty string)"},
    {"1:2:3", R"(ParseAddr("1:2:3"): address string too short)"},
    {"1:2:3:4::5:6:7:8",
     R"(ParseAddr("1:2:3:4::5:6:7:8"): the :: must expand to at least one field of zeros)"},
    {"12345::", R"(ParseAddr("12345::"): each group must have 4 or less digits (at "12345::"))"},
    {"1:00000::",
     R"(ParseAddr("1:00000::"): each group must have 4 or less digits (at "00000::"))"},
    {":1::",
     R"(ParseAddr(":1::"): each colon-separated field must have at least one digit (at ":1::"))"},
    {"1:2::x",
     R"(ParseAddr("1:2::x"): each colon-separated field must have at least one digit (at "x"))"},
    {":", R"(ParseAddr(":"): each colon-separated field must have at least one digit (at ":"))"},
    {"1:2:3:4:5:1.2.3.4",
     R"(ParseAddr("1:2:3:4:5:1.2.3.4"): embedded IPv4 address must replace the final 2 fields of the address (at "1.2.3.4"))"},
    {"1:2:3:4:5:6:7::1.2.3.4",
     R"(ParseAddr("1:2:3:4:5:6:7::1.2.3.4"): too many hex fields to fit an embedded IPv4 at the end of the address (at "1.2.3.4"))"},
    {"::ffff:1.2.3", R"(ParseAddr("::ffff:1.2.3"): IPv4 address too short)"},
    {"::ffff:1.2.3.x", R"(ParseAddr("::ffff:1.2.3.x"): unexpected character (at "x"))"},
    {"::ffff:1.2.3.x%eth0", R"(ParseAddr("::ffff:1.2.3.x%eth0"): unexpected character (at "x"))"},
    {"::ffff:1.2.3.4:5", R"(ParseAddr("::ffff:1.2.3.4:5"): unexpected character (at ":5"))"},
    {"1:2 ", R"(ParseAddr("1:2 "): unexpected character, want colon (at " "))"},
    {"1:2:", R"(ParseAddr("1:2:"): colon must be followed by more characters (at ":"))"},
    {"1::2::3", R"(ParseAddr("1::2::3"): multiple :: in address (at ":3"))"},
    {"1:2:3:4:5:6:7:8:9",
     R"(ParseAddr("1:2:3:4:5:6:7:8:9"): trailing garbage after address (at "9"))"},
    {"1:2:3:4:5:6:7:8::",
     R"(ParseAddr("1:2:3:4:5:6:7:8::"): the :: must expand to at least one field of zeros)"},
    // The input is %q-quoted.
    {"1.2.3.\"\n", R"(ParseAddr("1.2.3.\"\n"): unexpected character (at "\"\n"))"},
    {"1.2.3.\xff", R"(ParseAddr("1.2.3.\xff"): unexpected character (at "\xff"))"},
};

TEST(ParseAddr, FailureMessages) {
  for (const auto& c : kBadAddrs) {
    auto r = netaddr::ParseAddr(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message, c.want);
  }
}

const BadCase kBadPrefixes[] = {
    {"1.2.3.4", R"(ParsePrefix("1.2.3.4"): no '/')"},
    {"", R"(ParsePrefix(""): no '/')"},
    {"1.2.3/24", R"(ParsePrefix("1.2.3/24"): ParseAddr("1.2.3"): IPv4 address too short)"},
    {"/24", R"(ParsePrefix("/24"): ParseAddr(""): unable to parse IP)"},
    {"1.2.3.4/24/8",
     R"(ParsePrefix("1.2.3.4/24/8"): ParseAddr("1.2.3.4/24"): unexpected character (at "/24"))"},
    {"1.2.3.4/0x", R"(ParsePrefix("1.2.3.4/0x"): bad bits after slash: "0x")"},
    {"1.2.3.4/", R"(ParsePrefix("1.2.3.4/"): bad bits after slash: "")"},
    {"1.2.3.4/08", R"(ParsePrefix("1.2.3.4/08"): bad bits after slash: "08")"},
    {"1.2.3.4/+8", R"(ParsePrefix("1.2.3.4/+8"): bad bits after slash: "+8")"},
    {"1.2.3.4/-1", R"(ParsePrefix("1.2.3.4/-1"): bad bits after slash: "-1")"},
    {"1.2.3.4/-", R"(ParsePrefix("1.2.3.4/-"): bad bits after slash: "-")"},
    {"1.2.3.4/ 8", R"(ParsePrefix("1.2.3.4/ 8"): bad bits after slash: " 8")"},
    {"1.2.3.4/8 ", R"(ParsePrefix("1.2.3.4/8 "): bad bits after slash: "8 ")"},
    {"1.2.3.4/x", R"(ParsePrefix("1.2.3.4/x"): bad bits after slash: "x")"},
    {"1.2.3.4/9223372036854775808",
     R"(ParsePrefix("1.2.3.4/9223372036854775808"): bad bits after slash: "9223372036854775808")"},
    {"1.2.3.4/9223372036854775807",
     R"(ParsePrefix("1.2.3.4/9223372036854775807"): prefix length out of range)"},
    {"1.2.3.4/33", R"(ParsePrefix("1.2.3.4/33"): prefix length out of range)"},
    {"::/129", R"(ParsePrefix("::/129"): prefix length out of range)"},
    {"::ffff:1.2.3.4/129", R"(ParsePrefix("::ffff:1.2.3.4/129"): prefix length out of range)"},
    {"fe80::1%eth0/64",
     R"(ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix)"},
    {"fe80::1%eth0/x",
     R"(ParsePrefix("fe80::1%eth0/x"): IPv6 zones cannot be present in a prefix)"},
    {"fe80::1%/64",
     R"(ParsePrefix("fe80::1%/64"): ParseAddr("fe80::1%"): zone must be a non-empty string)"},
};

TEST(ParsePrefix, FailureMessages) {
  for (const auto& c : kBadPrefixes) {
    auto r = netaddr::ParsePrefix(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message, c.want);
  }
}

struct GoodAddr {
  const char* in;
  const char* text;       // Addr::String
  const char* canonical;  // CanonicalText
  bool is4;
};

const GoodAddr kGoodAddrs[] = {
    {"0.0.0.0", "0.0.0.0", "0.0.0.0", true},
    {"192.0.2.1", "192.0.2.1", "192.0.2.1", true},
    {"255.255.255.255", "255.255.255.255", "255.255.255.255", true},
    {"::", "::", "::", false},
    {"::1", "::1", "::1", false},
    {"1::", "1::", "1::", false},
    {"2001:DB8::1", "2001:db8::1", "2001:db8::1", false},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", "2001:db8::1", false},
    // A single zero group is not compressed; the first of equal runs is.
    {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},
    {"2001:0:0:1:0:0:1:1", "2001::1:0:0:1:1", "2001::1:0:0:1:1", false},
    {"1:0:0:2:0:0:0:3", "1:0:0:2::3", "1:0:0:2::3", false},
    {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", "1:2:3:4:5:6:102:304", false},
    {"::1.2.3.4", "::102:304", "::102:304", false},
    {"::ffff:192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1", false},
    {"::FFFF:c000:0201", "::ffff:192.0.2.1", "192.0.2.1", false},
    {"fe80::1%eth0", "fe80::1%eth0", "fe80::1%eth0", false},
    {"::%x", "::%x", "::%x", false},
};

TEST(ParseAddr, AcceptsAndPrintsCanonically) {
  for (const auto& c : kGoodAddrs) {
    auto r = netaddr::ParseAddr(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->Is4(), c.is4) << c.in;
    EXPECT_EQ(r->String(), c.text) << c.in;
    EXPECT_EQ(netaddr::CanonicalText(*r), c.canonical) << c.in;
  }
}

TEST(ParseAddr, Bytes) {
  auto v4 = netaddr::ParseAddr("192.0.2.1");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->V4(), 0xC0000201u);
  EXPECT_EQ(*v4, netaddr::Addr::FromV4(0xC0000201u));

  auto v6 = netaddr::ParseAddr("2001:db8::1:2");
  ASSERT_TRUE(v6.ok());
  const std::array<uint8_t, 16> want{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
  // bytes holds the address in network order, two bytes per group: 2001 becomes 0x20, 0x01 and the
  // final 1:2 becomes 0, 1, 0, 2.
  EXPECT_EQ(v6->bytes, want);

  auto mapped = netaddr::ParseAddr("::ffff:10.1.2.3");
  ASSERT_TRUE(mapped.ok());
  EXPECT_TRUE(mapped->Is4In6());
  EXPECT_EQ(mapped->Unmap(), netaddr::Addr::FromV4(0x0A010203u));
  EXPECT_FALSE(netaddr::ParseAddr("::1.2.3.4")->Is4In6());
}

TEST(ParseAddr, Unspecified) {
  // The all-zero address of either family is unspecified.
  EXPECT_TRUE(netaddr::ParseAddr("0.0.0.0")->IsUnspecified());
  EXPECT_TRUE(netaddr::ParseAddr("::")->IsUnspecified());
  EXPECT_FALSE(netaddr::ParseAddr("0.0.0.1")->IsUnspecified());
  EXPECT_FALSE(netaddr::ParseAddr("::1")->IsUnspecified());
}

TEST(ParsePrefix, KeepsAddressAsWritten) {
  const struct {
    const char* in;
    const char* text;
    int bits;
  } cases[] = {
      {"10.1.2.3/8", "10.1.2.3/8", 8},
      {"0.0.0.0/0", "0.0.0.0/0", 0},
      {"192.0.2.1/32", "192.0.2.1/32", 32},
      {"2001:DB8::1/32", "2001:db8::1/32", 32},
      {"::/0", "::/0", 0},
      {"::ffff:1.2.3.4/128", "::ffff:1.2.3.4/128", 128},
  };
  for (const auto& c : cases) {
    auto r = netaddr::ParsePrefix(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->bits, c.bits);
    EXPECT_EQ(r->String(), c.text);
  }
}

// Only the first bits of the address are compared. For 2001:db8::/33 the 33rd bit is the top bit
// of the third group: 7fff has it clear and is inside, 8000 has it set and is outside. An IPv6
// address, mapped or not, is outside an IPv4 prefix, and IPv4 is outside ::/0.
TEST(Prefix, Contains) {
  const struct {
    const char* prefix;
    const char* addr;
    bool want;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.9.9.9/8", "10.0.0.1", true},  // host bits of the prefix are ignored
      {"192.0.2.128/25", "192.0.2.200", true},
      {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.1/32", "192.0.2.1", true},
      {"192.0.2.1/32", "192.0.2.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // never across families
      {"0.0.0.0/0", "::ffff:1.2.3.4", false},
      {"::/0", "1.2.3.4", false},
      {"::/0", "2001:db8::1", true},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"2001:db8::1/128", "2001:db8::1", true},
  };
  for (const auto& c : cases) {
    auto p = netaddr::ParsePrefix(c.prefix);
    auto a = netaddr::ParseAddr(c.addr);
    ASSERT_TRUE(p.ok() && a.ok()) << c.prefix << " " << c.addr;
    EXPECT_EQ(p->Contains(*a), c.want) << c.prefix << " contains " << c.addr;
  }
}

}  // namespace

// ParseAddr and ParsePrefix read plain dotted decimal by a shortcut. Whatever
// text it takes must get the full parser's answer: the same value, and for
// text it declines, the same message. Near-misses of dotted decimal are
// where the two could part, so the inputs are built from its own characters.
TEST(ParseShortcut, AgreesWithFullParser) {
  // Fixed cases sit at the edges: lengths 0, 32 and 33, leading zeros in address or length,
  // missing or doubled slashes, too few or too many fields, values over 255, and a mapped IPv6
  // prefix.
  const char* const kFixed[] = {
      "0.0.0.0",     "255.255.255.255", "10.1.2.3",   "1.2.3.4/0",   "1.2.3.4/32",
      "1.2.3.4/33",  "1.2.3.4/07",      "1.2.3.4/",   "1.2.3.4/100", "01.2.3.4/8",
      "1.2.3.256/8", "1.2.3.4//8",      "1.2.3/8",    "1.2.3.4.5/8", "::ffff:1.2.3.4/128",
      "1.2.3.1000",  "1.2.3.4/8/8",     "0.0.0.0/00", "9.9.9.9/9",   "100.200.250.255/24"};
  // A linear congruential step with a fixed seed makes the generated inputs the same on every run;
  // next returns the upper 16 bits of the state.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245 + 12345;
    return state >> 16;
  };
  std::vector<std::string> inputs(std::begin(kFixed), std::end(kFixed));
  // Digits appear 16 times, '.' and '/' twice each and ':' once, so random strings are mostly
  // digits with some separators.
  const std::string alphabet = "0123456789012345./.:/";
  // Returns between 0 and most random digits, so empty fields and leading zeros both occur.
  auto digits = [&](size_t most) {
    std::string d;
    for (size_t n = next() % (most + 1); n > 0; --n)
      d.push_back(static_cast<char>('0' + next() % 10));
    return d;
  };
  for (int i = 0; i < 40000; ++i) {
    std::string s;
    if (i % 2 == 0) {
      // Any characters of dotted decimal, in any order.
      const size_t len = next() % 20;
      for (size_t j = 0; j < len; ++j) s.push_back(alphabet[next() % alphabet.size()]);
    } else {
      // Three to five fields of zero to four digits, maybe a length.
      const size_t fields = 3 + next() % 3;
      // This mix reaches empty fields, values above 255, and lengths above 32 or with leading
      // zeros.
      for (size_t f = 0; f < fields; ++f) s += (f ? "." : "") + digits(4);
      if (next() % 2) s += "/" + digits(3);
    }
    inputs.push_back(std::move(s));
  }
  for (const std::string& s : inputs) {
    auto quick = netaddr::ParseAddr(s);
    auto full = netaddr::detail::ParseAddrFull(s);
    // Acceptance must match; when both accept the values must be equal, when both refuse the
    // messages must be identical.
    ASSERT_EQ(quick.ok(), full.ok()) << s;
    if (quick.ok()) {
      EXPECT_EQ(*quick, *full) << s;
    } else {
      EXPECT_EQ(quick.error().message, full.error().message) << s;
    }
    auto quickPrefix = netaddr::ParsePrefix(s);
    auto fullPrefix = netaddr::detail::ParsePrefixFull(s);
    ASSERT_EQ(quickPrefix.ok(), fullPrefix.ok()) << s;
    if (quickPrefix.ok()) {
      EXPECT_EQ(quickPrefix->addr, fullPrefix->addr) << s;
      EXPECT_EQ(quickPrefix->bits, fullPrefix->bits) << s;
      // IPv4 prefixes print back exactly as accepted.
      if (quickPrefix->addr.Is4()) {
        // Accepted IPv4 prefix text has no leading zeros and keeps its host bits, so printing it
        // gives back the input.
        EXPECT_EQ(quickPrefix->String(), s) << s;
      }
    } else {
      EXPECT_EQ(quickPrefix.error().message, fullPrefix.error().message) << s;
    }
    // The allocation-free form takes only plain IPv4, with the same value.
    netaddr::V4Prefix plain;
    // ParsePlainV4Prefix fills plain and reports success; only that direction is checked, so it
    // may decline text the full parser takes, such as a mapped IPv6 prefix.
    if (netaddr::ParsePlainV4Prefix(s, plain)) {
      ASSERT_TRUE(fullPrefix.ok() && fullPrefix->addr.Is4()) << s;
      EXPECT_EQ(plain.addr, fullPrefix->addr.V4()) << s;
      EXPECT_EQ(plain.bits, fullPrefix->bits) << s;
    }
  }
}
