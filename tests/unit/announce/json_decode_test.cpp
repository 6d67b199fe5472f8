/*
 * Tests for DecodeDesired, which turns a JSON body into a list of Announcement records or one
 * error message. The helpers wrap the decoder in three ways: errorOf reduces a result to its
 * message text, decodeOK fails the test on any error, and record builds an expected Announcement
 * field by field. The cases pin down field reading, empty bodies, bytes after the first value,
 * case-insensitive keys, skipping unknown keys, repeated keys and nulls, string unescaping and
 * UTF-8 repair, the exact text of type and syntax messages, and the nesting limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "announce/json.hpp"

namespace announce {
namespace {

// The decoder's message, or "ok".
std::string errorOf(std::string_view body) {
  auto r = DecodeDesired(body);
  // A success maps to the literal "ok", so a test that expects a message fails with a readable
  // mismatch instead of comparing against an empty string.
  return r.ok() ? "ok" : r.error().message;
}

std::vector<Announcement> decodeOK(std::string_view body) {
  auto r = DecodeDesired(body);
  // EXPECT rather than ASSERT lets the caller carry on with an empty list, so a failed decode
  // reports both the decoder's message here and the comparison that follows.
  EXPECT_TRUE(r.ok()) << body << "\n -> " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : std::vector<Announcement>{};
}

Announcement record(std::string id, std::string kind, Match m = {}, Action a = {},
                    std::vector<std::string> communities = {}) {
  Announcement r;
  r.ID = std::move(id);
  r.Kind = std::move(kind);
  r.Match = std::move(m);
  r.Action = a;
  r.Communities = std::move(communities);
  return r;
}

TEST(DecodeDesired, ReadsEveryField) {
  // Numbers sit at the ends of their ranges and must all be accepted: 255 for proto, 65535 for
  // src_port, 0 for dst_port, and 18446744073709551615 for rate_limit_bps, which equals
  // UINT64_MAX.
  auto got = decodeOK(R"({
    "announcements": [
      {"id": "a1", "kind": "rtbh", "match": {"dst_prefix": "198.51.100.7/32"},
       "action": {}, "communities": ["65535:666", "64500:1"]},
      {"id": "a2", "kind": "flowspec",
       "match": {"dst_prefix": "192.0.2.7/24", "proto": 255, "src_port": 65535,
                 "dst_port": 0, "tcp_flags": 18},
       "action": {"discard": false, "rate_limit_bps": 18446744073709551615}}
    ]
  })");
  // a1 sets no Match numbers, and its empty "action" object sets nothing. So record's defaulted
  // fields must equal what the decoder leaves for absent keys.
  std::vector<Announcement> want = {
      record("a1", "rtbh", {"198.51.100.7/32"}, {}, {"65535:666", "64500:1"}),
      record("a2", "flowspec", {"192.0.2.7/24", 255, 65535, 0, 18}, {false, UINT64_MAX}),
  };
  EXPECT_EQ(got, want);
}

TEST(DecodeDesired, EmptyDesiredSets) {
  // Each of these bodies gives an empty list and no error: announcements absent, null or empty; a
  // top-level null; {} surrounded by whitespace; and an object with only unrelated keys.
  for (std::string_view body : {"{}", R"({"announcements":null})", R"({"announcements":[]})",
                                "null", " \n{ } ", R"({"other":[1,2]})"}) {
    auto got = DecodeDesired(body);
    // gtest evaluates the streamed message only on failure, so error() is read only when ok() was
    // false.
    ASSERT_TRUE(got.ok()) << body << ": " << got.error().message;
    EXPECT_TRUE(got->empty()) << body;
  }
}

TEST(DecodeDesired, OnlyTheFirstValueIsRead) {
  // Whatever follows the first complete JSON value is ignored: plain garbage, an unclosed brace,
  // an extra closing brace, or an invalid UTF-8 byte.
  for (std::string_view body :
       {R"({"announcements":[{"id":"x"}]} trailing garbage)", R"({"announcements":[{"id":"x"}]}{)",
        R"({"announcements":[{"id":"x"}]}})", "{\"announcements\":[{\"id\":\"x\"}]}\xff"}) {
    auto got = decodeOK(body);
    ASSERT_EQ(got.size(), 1u) << body;
    EXPECT_EQ(got[0].ID, "x");
  }
}

TEST(DecodeDesired, KeysMatchWithoutRegardToCase) {
  // Keys match regardless of letter case at every level: top, record, match and action.
  auto got = decodeOK(R"({"ANNOUNCEMENTS":[{"Id":"x","KIND":"rtbh",
      "Match":{"DST_PREFIX":"192.0.2.7/32","Proto":6,"src_PORT":1,"Dst_Port":2,"TCP_flags":3},
      "ACTION":{"Discard":true,"Rate_Limit_Bps":9},"Communities":["c"]}]})");
  std::vector<Announcement> want = {
      record("x", "rtbh", {"192.0.2.7/32", 6, 1, 2, 3}, {true, 9}, {"c"})};
  EXPECT_EQ(got, want);
}

TEST(DecodeDesired, UnicodeCaseFoldingOfKeys) {
  // Simple case folding pairs U+017F (long s) with s and U+212A (Kelvin sign)
  // with k; other non-ASCII letters never select a field.
  auto got = decodeOK(
      "{\"announcements\":[{\"id\":\"x\",\"\xe2\x84\xaa"
      "ind\":\"rtbh\","
      "\"match\":{\"d\xc5\xbft_prefix\":\"p\"},\"\xc3\xaf"
      "d\":\"y\"}]}");
  // id stays "x" because the last key, a non-ASCII letter followed by d, is skipped as unknown
  // rather than folded onto id.
  EXPECT_EQ(got, std::vector<Announcement>{record("x", "rtbh", {"p"})});
}

TEST(DecodeDesired, UnknownKeysAreSkippedWithTheirWholeValue) {
  // Each unknown key carries a value that would matter if it were read. These include a nested
  // announcements list, a record inside arrays, the out-of-range number 1e999, a quoted "6" under
  // the near-miss key proto_, and a rate_limit_bps inside an unknown object. None of these reach
  // the result and none raise a fault.
  auto got = decodeOK(R"({"x":{"announcements":[{"id":"inner"}]},
    "announcements":[{"y":[[{"id":"deep"}]],"id":"a",
      "match":{"z":1e999,"dst_prefix":"192.0.2.7/32","proto_":"6"},
      "action":{"w":null,"discard":true,"v":{"rate_limit_bps":"x"}}}],
    "tail":[true,false,null,-1.5e3]})");
  // Kind stays empty and the rate stays 0 because only the recognised key names select fields.
  std::vector<Announcement> want = {record("a", "", {"192.0.2.7/32"}, {true, 0})};
  EXPECT_EQ(got, want);
}

// A repeated key does not reset its field; the later value is decoded on top of what the earlier
// one left.
TEST(DecodeDesired, RepeatedKeysDecodeAgainOverTheSameField) {
  const struct {
    std::string body;
    std::vector<Announcement> want;
  } cases[] = {
      {R"({"announcements":[{"kind":"a","kind":"rtbh"}]})", {record("", "rtbh")}},
      // A repeated object merges into the same record.
      {R"({"announcements":[{"match":{"proto":6},"match":{"dst_prefix":"p"}}]})",
       {record("", "", {"p", 6})}},
      {R"({"announcements":[{"communities":["a","b"],"communities":["c"]}]})",
       {record("", "", {}, {}, {"c"})}},
      // A repeated list decodes its elements over the earlier ones and keeps
      // as many as it has.
      {R"({"announcements":[{"id":"a","kind":"rtbh"},{"id":"b"}],"announcements":[{"id":"c"}]})",
       {record("c", "rtbh")}},
      {R"({"announcements":[{"id":"a"}],"announcements":[null,{"id":"d"}]})",
       {record("a", ""), record("d", "")}},
      {R"({"announcements":[{"communities":["a","b"],"communities":[null]}]})",
       {record("", "", {}, {}, {"a"})}},
  };
  // Tracing the cases: [{"id":"a","kind":"rtbh"},{"id":"b"}] followed by [{"id":"c"}] overwrites
  // the first id with c, keeps its kind, and trims the list to one element. ["a","b"] followed by
  // [null] keeps "a", because a null element leaves the existing one untouched, and again trims to
  // one element.
  for (const auto& c : cases) EXPECT_EQ(decodeOK(c.body), c.want) << c.body;
}

// Null leaves a string, number or object field as it was, but empties a list. A null list element
// that has no earlier value becomes a default element, such as "" or Announcement{}.
TEST(DecodeDesired, NullLeavesFieldsAndEmptiesLists) {
  const struct {
    std::string body;
    std::vector<Announcement> want;
  } cases[] = {
      {R"({"announcements":[null]})", {Announcement{}}},
      {R"({"announcements":[{"id":null,"kind":null,"match":null,"action":null,"communities":null}]})",
       {Announcement{}}},
      {R"({"announcements":[{"id":"x","id":null,"match":{"proto":6,"proto":null}}]})",
       {record("x", "", {"", 6})}},
      {R"({"announcements":[{"communities":["a"],"communities":null}]})", {Announcement{}}},
      {R"({"announcements":[{"communities":[null,"b"]}]})", {record("", "", {}, {}, {"", "b"})}},
      {R"({"announcements":[{"id":"a"}],"announcements":null})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeOK(c.body), c.want) << c.body;
}

// Raw-string cases put JSON escapes into the body for the decoder to read. The ordinary literals
// put raw bytes, including invalid UTF-8, straight into the body.
TEST(DecodeDesired, StringContents) {
  const struct {
    std::string literal;  // between the quotes of "id"
    std::string want;
  } cases[] = {
      {R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xc3\xa9\xe2\x82\xac"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      // Unpaired surrogate escapes read as U+FFFD; the next escape is read on
      // its own.
      {R"(\ud800)", "\xef\xbf\xbd"},
      {R"(\udc00\ud800)", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"(\ud800x)", "\xef\xbf\xbdx"},
      {R"(\ud800\n)", "\xef\xbf\xbd\n"},
      {R"(\ud800\u0041)",
       "\xef\xbf\xbd"
       "A"},
      {R"(\ud800\ud83d\ude00)", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      // Invalid UTF-8: one U+FFFD per byte that does not start a valid sequence.
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf\xe2\x82\xac", "\xef\xbf\xbd\xef\xbf\xbd\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80\x80", "\xf0\x9f\x98\x80\xef\xbf\xbd"},
  };
  // For example, \xe2\x82 is a three-byte lead sequence cut short, so neither byte starts a valid
  // sequence and the result is two U+FFFD. In \xc0\xaf\xe2\x82\xac, the first two bytes form an
  // invalid sequence and each is replaced, while the complete three-byte sequence after them is
  // kept.
  for (const auto& c : cases) {
    // The kind field after id checks that the decoder found the string's closing quote in the
    // right place, whatever repair happened inside the string.
    auto got = decodeOK(R"({"announcements":[{"id":")" + c.literal + R"(","kind":"rtbh"}]})");
    ASSERT_EQ(got.size(), 1u) << c.literal;
    EXPECT_EQ(got[0].ID, c.want) << c.literal;
    EXPECT_EQ(got[0].Kind, "rtbh") << c.literal;
  }
}

// A key containing an invalid byte selects no field and raises no fault. The same holds for the
// lone byte \xe9 used as a key with a number value, while the following kind key is still read.
TEST(DecodeDesired, InvalidUTF8InKeysSelectsNoField) {
  auto got = decodeOK(
      "{\"announcements\":[{\"\xff"
      "id\":\"x\",\"\xe9\":1,\"kind\":\"k\"}]}");
  EXPECT_EQ(got, std::vector<Announcement>{record("", "k")});
}

// Each type fault yields one message built from four parts: the JSON kind found, the number's text
// when the target is an integer, the struct and dotted field path, and the target type.
TEST(DecodeDesired, TypeFaults) {
  const std::string m = "json: cannot unmarshal ";
  const std::string match = " into Go struct field Match.announcements.match.";
  const std::string action = " into Go struct field Action.announcements.action.";
  // Fields of a record itself are named under Announcement with the path "announcements.", whereas
  // fields inside match and action carry the deeper paths defined above.
  const std::string entry = " into Go struct field Announcement.announcements.";
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"announcements":[{"match":{"proto":256}}]})",
       m + "number 256" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"proto":-1}}]})",
       m + "number -1" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"proto":-0}}]})",
       m + "number -0" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"proto":1.0}}]})",
       m + "number 1.0" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"tcp_flags":1e3}}]})",
       m + "number 1e3" + match + "tcp_flags of type uint8"},
      {R"({"announcements":[{"match":{"src_port":70000}}]})",
       m + "number 70000" + match + "src_port of type uint16"},
      {R"({"announcements":[{"match":{"dst_port":"53"}}]})",
       m + "string" + match + "dst_port of type uint16"},
      {R"({"announcements":[{"match":{"dst_port":true}}]})",
       m + "bool" + match + "dst_port of type uint16"},
      {R"({"announcements":[{"match":{"proto":[6]}}]})",
       m + "array" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"proto":{}}}]})",
       m + "object" + match + "proto of type uint8"},
      {R"({"announcements":[{"match":{"dst_prefix":5}}]})",
       m + "number" + match + "dst_prefix of type string"},
      {R"({"announcements":[{"action":{"rate_limit_bps":18446744073709551616}}]})",
       m + "number 18446744073709551616" + action + "rate_limit_bps of type uint64"},
      {R"({"announcements":[{"action":{"rate_limit_bps":-9223372036854775809}}]})",
       m + "number -9223372036854775809" + action + "rate_limit_bps of type uint64"},
      {R"({"announcements":[{"action":{"rate_limit_bps":1e400}}]})",
       m + "number 1e400" + action + "rate_limit_bps of type uint64"},
      {R"({"announcements":[{"action":{"rate_limit_bps":)" + std::string(400, '9') + "}}]}",
       m + "number " + std::string(400, '9') + action + "rate_limit_bps of type uint64"},
      {R"({"announcements":[{"action":{"discard":1}}]})",
       m + "number" + action + "discard of type bool"},
      {R"({"announcements":[{"action":{"discard":"true"}}]})",
       m + "string" + action + "discard of type bool"},
      {R"({"announcements":[{"id":{}}]})", m + "object" + entry + "id of type string"},
      {R"({"announcements":[{"kind":5}]})", m + "number" + entry + "kind of type string"},
      {R"({"announcements":[{"match":"x"}]})",
       m + "string" + entry + "match of type announce.Match"},
      {R"({"announcements":[{"action":[]}]})",
       m + "array" + entry + "action of type announce.Action"},
      {R"({"announcements":[{"communities":{"a":1}}]})",
       m + "object" + entry + "communities of type []string"},
      {R"({"announcements":[{"communities":"65535:666"}]})",
       m + "string" + entry + "communities of type []string"},
      {R"({"announcements":[{"communities":["a",5]}]})",
       m + "number" + entry + "communities of type string"},
      {R"({"announcements":{}})",
       m + "object into Go struct field desiredBody.announcements of type []announce.Announcement"},
      {R"({"announcements":[5]})",
       m + "number into Go struct field desiredBody.announcements of type announce.Announcement"},
      {R"({"announcements":[[]]})",
       m + "array into Go struct field desiredBody.announcements of type announce.Announcement"},
      {"[]", m + "array into Go value of type api.desiredBody"},
      {"5", m + "number into Go value of type api.desiredBody"},
      {"5x", m + "number into Go value of type api.desiredBody"},
      {R"("x")", m + "string into Go value of type api.desiredBody"},
      {"true", m + "bool into Go value of type api.desiredBody"},
  };
  // Numbers are judged by their text. -0, 1.0 and 1e3 are refused for integer fields even though
  // they name whole values. A run of 400 nines keeps its full text in the message. 5x gives a type
  // fault, not a syntax fault, because reading stops after the first value, 5.
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.body), c.want) << c.body;
}

TEST(DecodeDesired, FirstFaultIsReportedAfterTheWholeValue) {
  // A later fault does not replace the first one...
  EXPECT_EQ(errorOf(R"({"announcements":[{"match":{"proto":300}},{"kind":5}]})"),
            "json: cannot unmarshal number 300 into Go struct field "
            "Match.announcements.match.proto of type uint8");
  // ...but a syntax fault anywhere in the value wins over it.
  EXPECT_EQ(errorOf(R"({"announcements":[{"match":{"proto":300}}])"), "unexpected EOF");
  EXPECT_EQ(errorOf(R"({"announcements":[{"match":{"proto":300}} x])"),
            "invalid character 'x' after array element");
}

TEST(DecodeDesired, OutOfRangeNumbersKeepTheirTextInOrder) {
  // Numbers too large for a double anywhere in the body (here first in a
  // skipped value) must not shift which text a message shows.
  EXPECT_EQ(
      errorOf(R"({"x":[1e999,2E+999],"announcements":[{"action":{"rate_limit_bps":-1e500}}]})"),
      "json: cannot unmarshal number -1e500 into Go struct field "
      "Action.announcements.action.rate_limit_bps of type uint64");
  // -0.0e-7777 is too small rather than too large for a double. It is still quoted exactly and
  // refused for uint8, like -0 and 1.0 above.
  EXPECT_EQ(errorOf(R"({"x":1e999,"announcements":[{"match":{"proto":-0.0e-7777}}]})"),
            "json: cannot unmarshal number -0.0e-7777 into Go struct field "
            "Match.announcements.match.proto of type uint8");
}

// An empty or all-whitespace body gives EOF, while a body that ends inside a value gives
// unexpected EOF. Every other fault names the offending character and what was expected at that
// point.
TEST(DecodeDesired, SyntaxFaults) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"announcements":[)", "unexpected EOF"},
      {R"({"announcements")", "unexpected EOF"},
      {R"({"announcements":)", "unexpected EOF"},
      {R"({"announcements":[{"id":"abc)", "unexpected EOF"},
      {R"({"id":"\u12)", "unexpected EOF"},
      {R"({"id":"\)", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"[1.", "unexpected EOF"},
      {"[1e+", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"[\x7f]", "invalid character '\\x7f' looking for beginning of value"},
      {std::string("\x00", 1), "invalid character '\\x00' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\x01\":1}", "invalid character '\\x01' in string literal"},
      {"[\"\n\"]", "invalid character '\\n' in string literal"},
      {R"(["\q"])", "invalid character 'q' in string escape code"},
      {R"(["\u12g4"])", "invalid character 'g' in \\u hexadecimal character escape"},
      {"[-a]", "invalid character 'a' in numeric literal"},
      {"[1.e5]", "invalid character 'e' after decimal point in numeric literal"},
      {"[1e+x]", "invalid character 'x' in exponent of numeric literal"},
      {"[tx]", "invalid character 'x' in literal true (expecting 'r')"},
      {"[fals]", "invalid character ']' in literal false (expecting 'e')"},
      {"[nul]", "invalid character ']' in literal null (expecting 'l')"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.body), c.want) << c.body;
}

TEST(DecodeDesired, DeepNesting) {
  // Up to 10,000 open containers are read (here inside a skipped value);
  // one more is refused without exhausting the stack.
  const size_t depth = 9999;
  std::string deep = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"announcements":[{"id":"a"}]})";
  auto got = decodeOK(deep);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, "a");

  // 10,000 brackets reach the limit without passing it, so the reported fault is the missing end.
  // The 10,001st bracket is refused as soon as it is read.
  EXPECT_EQ(errorOf(std::string(10000, '[')), "unexpected EOF");
  EXPECT_EQ(errorOf(std::string(10001, '[')), "invalid character '[' exceeded max depth");
  // The four containers opened before proto count toward the limit. The depth fault therefore
  // comes before the body runs out and replaces the unexpected EOF it would otherwise give.
  EXPECT_EQ(errorOf(R"({"announcements":[{"match":{"proto":)" + std::string(20000, '[')),
            "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace announce
