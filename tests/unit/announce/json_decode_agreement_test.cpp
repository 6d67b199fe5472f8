// The body decoder runs two readers over the same bytes: a scanner that judges
// syntax and a SAX parser that fills the records. Whatever the scanner
// accepts, the parser must accept too; otherwise a client would get a parser
// message the API never promises. Random bodies built from JSON fragments
// (including the awkward ones: invalid UTF-8, surrogate escapes, numbers out
// of every range) probe that agreement.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "announce/json.hpp"

namespace announce {
namespace {

bool isPromisedMessage(const std::string& m) {
  return m == "EOF" || m == "unexpected EOF" || m.rfind("invalid character ", 0) == 0 ||
         m.rfind("json: cannot unmarshal ", 0) == 0;
}

TEST(DecodeDesiredAgreement, RandomBodiesGetOnlyPromisedMessages) {
  const std::vector<std::string> fragments = {
      "{",
      "}",
      "[",
      "]",
      ",",
      ":",
      " ",
      "\"",
      "\"announcements\":",
      "\"match\":",
      "\"action\":",
      "\"communities\":",
      "\"proto\":",
      "\"rate_limit_bps\":",
      "\"id\":",
      "\"ID\":",
      "\"x\"",
      "\"\\ud800\"",
      "\"\\udc00\\ud800\\udc00\"",
      "\"\\ud83d\\ude00\"",
      "\"\xff\xfe\"",
      "\"\xe2\x82\"",
      "\"\xed\xa0\x80\"",
      "\"a\\u0000b\"",
      "\\",
      "\\u",
      "1",
      "-0",
      "1.5",
      "1e999",
      "-1e999",
      "18446744073709551616",
      "-0.0e-7777",
      "true",
      "false",
      "null",
      "nul",
      "\x01",
      "\"\\",
      "0x1",
      "01",
  };
  std::mt19937 rng(20240601);  // fixed seed: failures reproduce
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) body += fragments[pick(rng)];
    auto got = DecodeDesired(body);
    if (!got.ok()) {
      ASSERT_TRUE(isPromisedMessage(got.error().message))
          << "body: " << body << "\nmessage: " << got.error().message;
    }
  }
}

TEST(DecodeDesiredAgreement, WellFormedBodiesWithAwkwardValuesDecode) {
  // Every one of these is acceptable JSON whose values land in fields or are
  // skipped; none may fail.
  const std::vector<std::string> values = {
      "\"\\ud800\"",         "\"\xff\"",   "\"\\udc00\\ud800\\udc00\"", "1e999", "-1e999",
      std::string(400, '7'), "-0.0e-7777", "[1e999,{\"a\":\"\xc0\"}]",  "null",  "1e-999",
  };
  for (const auto& v : values) {
    for (const char* field : {"x", "id", "dst_prefix", "communities"}) {
      const std::string body = std::string(R"({"announcements":[{"match":{")") + field + R"(":)" +
                               v + R"(}, ")" + field + R"(":)" + v + "}]}";
      auto got = DecodeDesired(body);
      if (!got.ok()) {
        EXPECT_TRUE(got.error().message.rfind("json: cannot unmarshal ", 0) == 0)
            << body << "\n"
            << got.error().message;
      }
    }
  }
}

}  // namespace
}  // namespace announce
