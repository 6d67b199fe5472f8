// How a scalar's text resolves to a tag and, for integer fields, to a number.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>

#include "config/yaml_scalar.hpp"

namespace config::yaml {
namespace {

// Each row gives a plain scalar, its expected tag, and what ToInt64 and ToUint32 should return for
// it. nullopt means the conversion gives no value.
struct PlainCase {
  const char* text;
  const char* tag;
  std::optional<int64_t> as_int64;    // nullopt: not an int64 value
  std::optional<uint32_t> as_uint32;  // nullopt: not a uint32 value
};

// gtest calls PrintTo when it reports a failing parameter, so a case shows as its text instead of
// raw bytes.
void PrintTo(const PlainCase& c, std::ostream* os) {
  *os << c.text;
}

class ResolvePlainTest : public ::testing::TestWithParam<PlainCase> {};

// Each text is resolved once, and then the tag and both integer conversions are checked against
// the row.
TEST_P(ResolvePlainTest, TagAndIntegerValues) {
  const PlainCase& c = GetParam();
  ResolvedScalar r = ResolvePlain(c.text);
  EXPECT_EQ(r.tag, c.tag) << c.text;
  EXPECT_EQ(ToInt64(r), c.as_int64) << c.text;
  EXPECT_EQ(ToUint32(r), c.as_uint32) << c.text;
}

constexpr int64_t kMin64 = INT64_MIN;
constexpr int64_t kMax64 = INT64_MAX;

// The rows show these rules. ToUint32 refuses negatives and anything above 4294967295, and ToInt64
// refuses anything past its limits. A float keeps its tag but converts after truncation toward
// zero, so "-0.5" gives 0 and "08" gives 8. Out-of-range forms such as "1e400" or an oversized hex
// literal stay text. An impossible date stays text. Case matters for some words: ".NaN" is a float
// and ".nAn" is text.
INSTANTIATE_TEST_SUITE_P(
    Forms, ResolvePlainTest,
    ::testing::Values(
        // Integers in every accepted notation.
        PlainCase{"0", "!!int", 0, 0u}, PlainCase{"179", "!!int", 179, 179u},
        PlainCase{"+179", "!!int", 179, 179u}, PlainCase{"-5", "!!int", -5, std::nullopt},
        PlainCase{"0x1F", "!!int", 31, 31u}, PlainCase{"0X1f", "!!int", 31, 31u},
        PlainCase{"-0x10", "!!int", -16, std::nullopt}, PlainCase{"0o17", "!!int", 15, 15u},
        PlainCase{"0b101", "!!int", 5, 5u}, PlainCase{"017", "!!int", 15, 15u},
        PlainCase{"1_000", "!!int", 1000, 1000u}, PlainCase{"0x_ff", "!!int", 255, 255u},
        PlainCase{"4294967295", "!!int", 4294967295, 4294967295u},
        PlainCase{"4294967296", "!!int", 4294967296, std::nullopt},
        PlainCase{"9223372036854775807", "!!int", kMax64, std::nullopt},
        PlainCase{"-9223372036854775808", "!!int", kMin64, std::nullopt},
        // Above int64 but within uint64: still an integer, too large for both fields.
        PlainCase{"9223372036854775808", "!!int", std::nullopt, std::nullopt},
        PlainCase{"18446744073709551615", "!!int", std::nullopt, std::nullopt},
        // Beyond uint64 the decimal form becomes a float; other forms stay text.
        PlainCase{"18446744073709551616", "!!float", std::nullopt, std::nullopt},
        PlainCase{"0x10000000000000000", "!!str", std::nullopt, std::nullopt},
        // A digit that does not fit an octal literal makes a decimal float.
        PlainCase{"08", "!!float", 8, 8u}, PlainCase{"0x", "!!str", std::nullopt, std::nullopt},
        PlainCase{"0b102", "!!str", std::nullopt, std::nullopt},
        // Floats are cut toward zero for integer fields.
        PlainCase{"65535.9", "!!float", 65535, 65535u}, PlainCase{"-0.5", "!!float", 0, 0u},
        PlainCase{"-1.5", "!!float", -1, std::nullopt}, PlainCase{"1e3", "!!float", 1000, 1000u},
        PlainCase{"1.", "!!float", 1, 1u}, PlainCase{".5", "!!float", 0, 0u},
        PlainCase{".5_0", "!!float", 0, 0u}, PlainCase{"._5", "!!str", std::nullopt, std::nullopt},
        PlainCase{"4294967295.5", "!!float", 4294967295, 4294967295u},
        PlainCase{"4294967296.0", "!!float", 4294967296, std::nullopt},
        PlainCase{"9.3e18", "!!float", std::nullopt, std::nullopt},
        PlainCase{"-9.3e18", "!!float", std::nullopt, std::nullopt},
        PlainCase{"1e400", "!!str", std::nullopt, std::nullopt},
        PlainCase{".inf", "!!float", std::nullopt, std::nullopt},
        PlainCase{"-.Inf", "!!float", std::nullopt, std::nullopt},
        PlainCase{".NaN", "!!float", std::nullopt, std::nullopt},
        PlainCase{".nAn", "!!str", std::nullopt, std::nullopt},
        // Words.
        PlainCase{"true", "!!bool", std::nullopt, std::nullopt},
        PlainCase{"FALSE", "!!bool", std::nullopt, std::nullopt},
        PlainCase{"yes", "!!str", std::nullopt, std::nullopt},
        PlainCase{"~", "!!null", std::nullopt, std::nullopt},
        PlainCase{"Null", "!!null", std::nullopt, std::nullopt},
        // Timestamps.
        PlainCase{"2001-12-14", "!!timestamp", std::nullopt, std::nullopt},
        PlainCase{"2001-2-3 4:05:06.5", "!!timestamp", std::nullopt, std::nullopt},
        PlainCase{"2001-12-14t21:59:43.10-05:00", "!!timestamp", std::nullopt, std::nullopt},
        PlainCase{"2001-02-29", "!!str", std::nullopt, std::nullopt},
        PlainCase{"2001-12-14T21:59:43", "!!str", std::nullopt, std::nullopt},
        // Texts that look a little like numbers.
        PlainCase{"65535:666", "!!str", std::nullopt, std::nullopt},
        PlainCase{"1.2.3.4", "!!str", std::nullopt, std::nullopt},
        PlainCase{"_1", "!!str", std::nullopt, std::nullopt},
        PlainCase{"+", "!!str", std::nullopt, std::nullopt},
        PlainCase{"1 2", "!!str", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<PlainCase>& info) {
      // "0x1F" -> "n3_0x1F": letters and digits kept, the rest as underscores.
      std::string name = "n" + std::to_string(info.index) + "_";
      // gtest test names may hold only letters, digits and underscores. The index prefix keeps
      // names unique where punctuation collapses, as "-5" and ".5" both become "_5". The cast to
      // unsigned char keeps isalnum defined for bytes above 127.
      for (const char* p = info.param.text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// An explicit tag overrides resolution. "!!float" on "5" still converts to 5, while a local tag
// resolves but gives no integer. A core tag whose text resolves to another tag fails, and the
// error names both tags.
TEST(ResolveTagged, ExplicitTags) {
  EXPECT_EQ(ResolveTagged("!!str", "5")->kind, ScalarKind::kText);
  auto as_float = ResolveTagged("!!float", "5");
  ASSERT_TRUE(as_float.ok());
  EXPECT_EQ(as_float->tag, "!!float");
  EXPECT_EQ(ToInt64(*as_float), 5);
  EXPECT_EQ(ResolveTagged("!!int", "0x10")->int_value, 16);
  auto local = ResolveTagged("!port", "179");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->tag, "!port");
  EXPECT_EQ(ToInt64(*local), std::nullopt);

  auto mismatch = ResolveTagged("!!int", "abc");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message, "cannot decode !!str `abc` as a !!int");
  EXPECT_EQ(ResolveTagged("!!bool", "1").error().message, "cannot decode !!int `1` as a !!bool");
}

// A full core-tag URI is shortened to its "!!" form, and a local tag comes back unchanged.
TEST(ShortTag, CoreTagsAbbreviated) {
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:int"), "!!int");
  EXPECT_EQ(ShortTag("!local"), "!local");
}

}  // namespace
}  // namespace config::yaml
