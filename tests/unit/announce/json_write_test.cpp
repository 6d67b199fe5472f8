/*
 * Tests for the JSON writer. AppendJSONString escapes a string and appends it in quotes.
 * AppendJSON writes one Announcement as an object with a fixed key order, leaving out zero fields.
 * A round trip through DecodeDesired checks that the writer's output reads back as the same
 * records.
 */
#include <gtest/gtest.h>

#include <string>

#include "announce/json.hpp"

namespace announce {
namespace {

std::string jsonString(std::string_view s) {
  std::string out;
  AppendJSONString(out, s);
  return out;
}

TEST(AppendJSONString, Escaping) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text / 65535:666", R"("plain text / 65535:666")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      // Each byte that does not start a valid sequence becomes one U+FFFD.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(AppendJSONString, AppendsToExistingText) {
  std::string out = "x:";
  AppendJSONString(out, "<");
  // The writer appends after existing text instead of replacing it, which the round-trip test
  // below relies on to build a list body.
  EXPECT_EQ(out, R"(x:"\u003c")");
}

TEST(AppendJSON, FieldOrderAndOmission) {
  Announcement rtbh;
  rtbh.ID = "a";
  rtbh.Kind = "rtbh";
  rtbh.Match.DstPrefix = "192.0.2.7/32";

  Announcement full;
  full.ID = "<b>";
  full.Kind = "flowspec";
  full.Match = {"192.0.2.7/24", 17, 1, 53, 2};
  full.Action = {true, 18446744073709551615u};
  full.Communities = {"65535:666", "64500:1"};

  Announcement rateOnly;
  rateOnly.Kind = "flowspec";
  // Only dst_port and the rate are non-zero here, so proto, src_port, tcp_flags and discard are
  // all left out of the output.
  rateOnly.Match = {"0.0.0.0/0", 0, 0, 443, 0};
  rateOnly.Action.RateLimitBps = 1000;

  const struct {
    Announcement in;
    std::string want;
  } cases[] = {
      {Announcement{}, R"({"id":"","kind":"","match":{"dst_prefix":""},"action":{}})"},
      {rtbh, R"({"id":"a","kind":"rtbh","match":{"dst_prefix":"192.0.2.7/32"},"action":{}})"},
      {full,
       R"({"id":"\u003cb\u003e","kind":"flowspec","match":{"dst_prefix":"192.0.2.7/24","proto":17,)"
       R"("src_port":1,"dst_port":53,"tcp_flags":2},"action":{"discard":true,)"
       R"("rate_limit_bps":18446744073709551615},"communities":["65535:666","64500:1"]})"},
      {rateOnly, R"({"id":"","kind":"flowspec","match":{"dst_prefix":"0.0.0.0/0","dst_port":443},)"
                 R"("action":{"rate_limit_bps":1000}})"},
  };
  // id, kind, dst_prefix and action are written even for a default record. Match numbers, discard,
  // the rate and communities appear only when non-zero or non-empty.
  for (const auto& c : cases) {
    std::string out;
    AppendJSON(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(AppendJSON, ReadsBackAsTheSameRecords) {
  std::vector<Announcement> records(3);
  records[0].ID = "tab\there \"quoted\" <&> \xe2\x80\xa8";
  records[0].Kind = "rtbh";
  records[0].Match.DstPrefix = "198.51.100.7/32";
  records[0].Communities = {"65535:666", "64500:1"};
  records[1].Kind = "flowspec";
  records[1].Match = {"192.0.2.7/24", 6, 1024, 80, 0x12};
  records[1].Action = {false, 1};
  records[2].ID = "\xf0\x9f\x98\x80";
  records[2].Action.Discard = true;

  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) body.push_back(',');
    AppendJSON(body, records[i]);
  }
  body += "]}";
  auto got = DecodeDesired(body);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Escaped characters must decode back to the original bytes, and the zero fields the writer left
  // out must come back as the decoder's defaults.
  EXPECT_EQ(*got, records);
}

}  // namespace
}  // namespace announce
