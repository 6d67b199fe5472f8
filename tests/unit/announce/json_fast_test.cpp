// The fast reader must either decline a body or give exactly the records the
// full reader gives; DecodeDesired must then answer as the full reader does,
// messages included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "announce/json.hpp"
#include "announce/json_fast.hpp"

namespace announce {
namespace {

// DecodeDesired, with the fast reader in front, answers as the full reader.
void expectSameAnswer(std::string_view body) {
  auto got = DecodeDesired(body);
  auto full = DecodeDesiredFull(body);
  ASSERT_EQ(got.ok(), full.ok()) << body;
  if (got.ok()) {
    EXPECT_EQ(*got, *full) << body;
  } else {
    EXPECT_EQ(got.error().message, full.error().message) << body;
  }
}

TEST(DecodeDesiredFast, AcceptsPlainBodiesAndAgreesWithTheFullReader) {
  const std::string bodies[] = {
      "{}",
      R"({"announcements":[]})",
      R"({"announcements":[{}]})",
      R"({"announcements":[{},{}]})",
      R"({"announcements":[{"match":{},"action":{},"communities":[]}]})",
      R"({"announcements":[{"id":"a","kind":"rtbh","match":{"dst_prefix":"192.0.2.7/32"},)"
      R"("action":{"discard":true},"communities":["65535:666","64500:1"]}]})",
      // Any field order, every number at its limits.
      R"({"announcements":[{"communities":["c"],"action":{"rate_limit_bps":18446744073709551615,)"
      R"("discard":false},"match":{"tcp_flags":255,"dst_port":65535,"src_port":65535,)"
      R"("proto":255,"dst_prefix":"p"},"kind":"flowspec","id":"x"}]})",
      R"({"announcements":[{"match":{"proto":0,"src_port":0,"dst_port":0,"tcp_flags":0},)"
      R"("action":{"rate_limit_bps":0,"discard":false}}]})",
      R"({"announcements":[{"action":{"rate_limit_bps":10000000000000000000}}]})",
      // JSON whitespace between every token, before and after the value.
      " \t\r\n{ \t\r\n\"announcements\" \t\r\n: \t\r\n[ \t\r\n{ \"id\" : \"a\" , \"match\" : "
      "{ \"proto\" : 6 , \"dst_port\" : 53 } , \"action\" : { \"discard\" : true } , "
      "\"communities\" : [ \"x\" , \"y\" ] } , { } \t\r\n] \t\r\n} \t\r\n",
      // Strings: empty, punctuation that means something outside a string,
      // DEL, and text longer than a short-string buffer.
      R"({"announcements":[{"id":"","kind":"{}[]:,/'","communities":["","a b"]}]})",
      "{\"announcements\":[{\"id\":\"\x7f\"}]}",
      R"({"announcements":[{"id":")" + std::string(300, 'z') + R"("}]})",
  };
  for (const auto& body : bodies) {
    auto fast = DecodeDesiredFast(body);
    ASSERT_TRUE(fast.has_value()) << body;
    auto full = DecodeDesiredFull(body);
    ASSERT_TRUE(full.ok()) << body << ": " << full.error().message;
    EXPECT_EQ(*fast, *full) << body;
    expectSameAnswer(body);
  }
}

TEST(DecodeDesiredFast, ReadsWhatTheWriterWrites) {
  std::vector<Announcement> want;
  for (int i = 0; i < 50; ++i) {
    Announcement a;
    a.ID = "e" + std::to_string(i);
    a.Kind = i % 2 ? "flowspec" : "rtbh";
    a.Match.DstPrefix = "10.0." + std::to_string(i) + ".1/32";
    a.Match.Proto = static_cast<uint8_t>(i % 3 ? 17 : 0);
    a.Match.SrcPort = static_cast<uint16_t>(i * 1000);
    a.Match.DstPort = static_cast<uint16_t>(53 + i);
    a.Match.TCPFlags = static_cast<uint8_t>(i);
    a.Action.Discard = i % 5 == 0;
    a.Action.RateLimitBps = i % 4 ? uint64_t{1000000} * static_cast<uint64_t>(i) : 0;
    for (int c = 0; c < i % 3; ++c) a.Communities.push_back("65000:" + std::to_string(c));
    want.push_back(std::move(a));
  }
  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < want.size(); ++i) {
    if (i) body += ',';
    AppendJSON(body, want[i]);
  }
  body += "]}";

  auto fast = DecodeDesiredFast(body);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, want);
}

TEST(DecodeDesiredFast, DeclinesEverythingOutsideThePlainSubset) {
  const std::string bodies[] = {
      // Empty, or not an object at the top.
      "",
      " \n",
      "null",
      "[]",
      R"("x")",
      "5",
      "\xef\xbb\xbf{}",
      // null anywhere.
      R"({"announcements":null})",
      R"({"announcements":[null]})",
      R"({"announcements":[{"id":null}]})",
      R"({"announcements":[{"match":null}]})",
      R"({"announcements":[{"communities":null}]})",
      R"({"announcements":[{"communities":[null]}]})",
      R"({"announcements":[{"match":{"proto":null}}]})",
      R"({"announcements":[{"action":{"discard":null}}]})",
      // Keys: letter case, unknown, repeated, escaped, non-ASCII.
      R"({"Announcements":[]})",
      R"({"announcements":[{"ID":"x"}]})",
      R"({"announcements":[{"match":{"Proto":6}}]})",
      R"({"other":1})",
      R"({"announcements":[],"other":1})",
      R"({"announcements":[{"id":"a","extra":"b"}]})",
      R"({"announcements":[{"match":{"proto_":6}}]})",
      R"({"announcements":[{"action":{"rate":1}}]})",
      R"({"announcements":[{"id":"a"}],"announcements":[{"id":"b"}]})",
      R"({"announcements":[{"kind":"a","kind":"rtbh"}]})",
      R"({"announcements":[{"match":{"proto":6},"match":{"dst_prefix":"p"}}]})",
      R"({"announcements":[{"match":{"proto":6,"proto":17}}]})",
      R"({"announcements":[{"action":{"discard":true,"discard":false}}]})",
      R"({"announcements":[{"communities":["a"],"communities":["b"]}]})",
      R"({"announcements":[{"\u0069d":"a"}]})",
      "{\"announcements\":[{\"\xe2\x84\xaaind\":\"rtbh\"}]}",
      // Strings: escapes, raw control bytes, non-ASCII, invalid UTF-8.
      R"({"announcements":[{"id":"a\"b"}]})",
      R"({"announcements":[{"id":"a\\b"}]})",
      R"({"announcements":[{"id":"\u0041"}]})",
      R"({"announcements":[{"id":"a\/b"}]})",
      "{\"announcements\":[{\"id\":\"a\tb\"}]}",
      "{\"announcements\":[{\"id\":\"a\x01\"}]}",
      "{\"announcements\":[{\"id\":\"caf\xc3\xa9\"}]}",
      "{\"announcements\":[{\"id\":\"\xff\"}]}",
      "{\"announcements\":[{\"communities\":[\"\xe2\x80\xa8\"]}]}",
      // Numbers: sign, fraction, exponent, leading zero, out of range.
      R"({"announcements":[{"match":{"proto":-1}}]})",
      R"({"announcements":[{"match":{"proto":-0}}]})",
      R"({"announcements":[{"match":{"proto":+6}}]})",
      R"({"announcements":[{"match":{"proto":6.0}}]})",
      R"({"announcements":[{"match":{"proto":6e0}}]})",
      R"({"announcements":[{"match":{"proto":0.5}}]})",
      R"({"announcements":[{"match":{"proto":06}}]})",
      R"({"announcements":[{"match":{"proto":00}}]})",
      R"({"announcements":[{"match":{"proto":256}}]})",
      R"({"announcements":[{"match":{"tcp_flags":1000}}]})",
      R"({"announcements":[{"match":{"src_port":65536}}]})",
      R"({"announcements":[{"match":{"dst_port":99999999999}}]})",
      R"({"announcements":[{"action":{"rate_limit_bps":18446744073709551616}}]})",
      R"({"announcements":[{"action":{"rate_limit_bps":100000000000000000000}}]})",
      R"({"announcements":[{"action":{"rate_limit_bps":1e400}}]})",
      // Literals other than true or false for discard.
      R"({"announcements":[{"action":{"discard":1}}]})",
      R"({"announcements":[{"action":{"discard":"true"}}]})",
      R"({"announcements":[{"action":{"discard":True}}]})",
      R"({"announcements":[{"action":{"discard":tru}}]})",
      R"({"announcements":[{"action":{"discard":truex}}]})",
      R"({"announcements":[{"action":{"discard":falsey}}]})",
      // Values of the wrong kind.
      R"({"announcements":{}})",
      R"({"announcements":"x"})",
      R"({"announcements":[5]})",
      R"({"announcements":[[]]})",
      R"({"announcements":[{"id":5}]})",
      R"({"announcements":[{"kind":true}]})",
      R"({"announcements":[{"match":[]}]})",
      R"({"announcements":[{"action":"x"}]})",
      R"({"announcements":[{"communities":"65535:666"}]})",
      R"({"announcements":[{"communities":["a",5]}]})",
      R"({"announcements":[{"communities":[["a"]]}]})",
      R"({"announcements":[{"match":{"dst_prefix":5}}]})",
      R"({"announcements":[{"match":{"proto":"6"}}]})",
      R"({"announcements":[{"match":{"proto":true}}]})",
      R"({"announcements":[{"action":{"rate_limit_bps":[1]}}]})",
      // Anything after the value, although the full reader ignores it.
      R"({} x)",
      R"({}{})",
      R"({"announcements":[{"id":"x"}]}})",
      "{\"announcements\":[]}\xff",
      std::string("{}\0", 3),
      // Malformed or cut short.
      "{",
      R"({"announcements")",
      R"({"announcements":[)",
      R"({"announcements":[{"id":"a"})",
      R"({"announcements":[{"id":"a"}])",
      R"({"announcements":[{"id":"a)",
      R"({"announcements":[{"match":{"proto":6)",
      R"({"announcements":[{"action":{"discard":fal)",
      R"({"announcements" []})",
      R"({"announcements":[{},]})",
      R"({"announcements":[,{}]})",
      R"({"announcements":[{} {}]})",
      R"({"announcements":[{"id":"a",}]})",
      R"({"announcements":[{"id" "a"}]})",
      R"({"announcements":[{"match":{"proto":6 "dst_port":1}}]})",
      R"({"announcements":[{"communities":["a" "b"]}]})",
      R"({"announcements":[{"communities":["a",]}]})",
      R"({"announcements":[],})",
      R"({,})",
      R"({'announcements':[]})",
  };
  for (const auto& body : bodies) {
    EXPECT_FALSE(DecodeDesiredFast(body).has_value()) << body;
    expectSameAnswer(body);
  }
}

TEST(DecodeDesiredFast, StringBytesAreJudgedAtEveryPosition) {
  // Strings are read several bytes at a time, so a byte that ends the plain
  // run must be caught wherever it falls in a long string, and plain bytes
  // next to the limits must be kept.
  const std::string ends = std::string("\"\\\x01\x1f\x80\xc3\xff\0", 8);
  const std::string plain = " !#[]~\x7f";
  for (size_t at = 0; at < 20; ++at) {
    for (char c : ends) {
      std::string id(20, 'a');
      id[at] = c;
      const std::string body = R"({"announcements":[{"id":")" + id + R"("}]})";
      EXPECT_FALSE(DecodeDesiredFast(body).has_value()) << "byte " << int(c) << " at " << at;
      expectSameAnswer(body);
    }
    for (char c : plain) {
      std::string id(20, 'a');
      id[at] = c;
      auto got = DecodeDesiredFast(R"({"announcements":[{"id":")" + id + R"("}]})");
      ASSERT_TRUE(got.has_value()) << "byte " << int(c) << " at " << at;
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].ID, id);
    }
  }
}

TEST(DecodeDesiredFast, MutatedBodiesAreDeclinedOrReadAlike) {
  // Small edits to a plain body land on every boundary of the subset: a quote
  // or backslash inside a string, a sign or exponent on a number, a key
  // changed or repeated, a separator lost, a container cut short.
  const std::string seed =
      R"({"announcements":[{"id":"a1","kind":"rtbh","match":{"dst_prefix":"192.0.2.7/32"},)"
      R"("action":{},"communities":["65535:666"]},{"id":"b","kind":"flowspec","match":)"
      R"({"dst_prefix":"198.51.100.0/24","proto":17,"src_port":1,"dst_port":53,)"
      R"("tcp_flags":2},"action":{"discard":true,"rate_limit_bps":18446744073709551615}}]})";
  const std::string bytes = "\"\\{}[],: 0159-+.eEnulltruefalsAIDz\x7f\x80\xff\x01\t";
  std::mt19937 rng(7);  // fixed seed: failures reproduce
  for (int round = 0; round < 20000; ++round) {
    std::string body = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      const size_t at = rng() % body.size();
      switch (rng() % 4) {
        case 0:
          body[at] = bytes[rng() % bytes.size()];
          break;
        case 1:
          body.insert(at, 1, bytes[rng() % bytes.size()]);
          break;
        case 2:
          body.erase(at, 1 + rng() % 4);
          break;
        default: {
          // Repeat a stretch of the body, e.g. a whole member.
          const size_t len = std::min<size_t>(1 + rng() % 40, body.size() - at);
          body.insert(at, body.substr(at, len));
        }
      }
    }
    auto fast = DecodeDesiredFast(body);
    if (!fast) continue;
    auto full = DecodeDesiredFull(body);
    ASSERT_TRUE(full.ok()) << body << "\n -> " << full.error().message;
    ASSERT_EQ(*fast, *full) << body;
  }
}

}  // namespace
}  // namespace announce
