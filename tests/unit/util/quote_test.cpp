#include "util/quote.hpp"

#include <gtest/gtest.h>

#include "util/unicode.hpp"

namespace {

TEST(Quote, Escapes) {
  const struct {
    // A std::string rather than a C string, so input with embedded NULs keeps its length, as in
    // the four-byte case starting with \x00.
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Invalid UTF-8: each offending byte on its own.
      {"\xff", R"("\xff")"},
      {"a\xe2\x82z", R"("a\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      // Unprintable code points: controls, spaces other than U+0020, format
      // characters, private use, unassigned.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      // The replacement character itself, correctly encoded, is printable.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  // Streaming the expected text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(util::Quote(c.in), c.want) << c.want;
}

TEST(Quote, AppendKeepsPrefix) {
  // The prefix shows that AppendQuoted adds to the string rather than replacing it.
  std::string out = "x=";
  util::AppendQuoted(out, "a b");
  EXPECT_EQ(out, R"(x="a b")");
}

// Cases sit on both sides of each boundary, such as 0x7E printable beside 0x7F not, and 0xA0 not
// beside 0xA1 printable.
TEST(Unicode, IsPrintBoundaries) {
  const struct {
    char32_t r;
    bool want;
  } cases[] = {
      {0x1F, false},  {0x20, true},    {0x7E, true},      {0x7F, false},  {0xA0, false},
      {0xA1, true},   {0x300, true},   {0x2028, false},   {0x4E2D, true}, {0xD800, false},
      {0xFFFD, true}, {0x1F600, true}, {0x10FFFF, false},
  };
  // The cast makes the code point print as a hex number.
  for (const auto& c : cases)
    EXPECT_EQ(util::IsPrint(c.r), c.want) << std::hex << static_cast<uint32_t>(c.r);
}

}  // namespace
