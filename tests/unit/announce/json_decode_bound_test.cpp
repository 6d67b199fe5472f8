// The entry bound of the desired-state decoder: a list longer than the bound
// is refused without building the rest, and everything the bound does not
// reach answers as an unbounded read would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "announce/json.hpp"
#include "announce/json_fast.hpp"

namespace announce {
namespace {

const EntryBound kTwo{2, "more than 2 announcements", 3, "more than 3 communities"};

TEST(DecodeDesiredBound, ListsAgainstTheBound) {
  const std::string m = "json: cannot unmarshal ";
  const struct {
    std::string body;
    std::string want;  // the message, or "ok N" with the number of records
  } cases[] = {
      {R"({"announcements":[{"id":"a"},{"id":"b"}]})", "ok 2"},
      {R"({"announcements":[{"id":"a"},{"id":"b"},{"id":"c"}]})", kTwo.message},
      // Not plain (an escape, null, letter case): the full reader counts alike.
      {R"({"announcements":[{"id":"\u0061"},{},{}]})", kTwo.message},
      {R"({"announcements":[null,null,null]})", kTwo.message},
      {R"({"ANNOUNCEMENTS":[{},{},{}]})", kTwo.message},
      // A fault before the element past the bound answers first...
      {R"({"announcements":[{"match":{"proto":300}},{},{}]})",
       m + "number 300 into Go struct field Match.announcements.match.proto of type uint8"},
      {R"({"announcements":[1,2,3]})",
       m + "number into Go struct field desiredBody.announcements of type announce.Announcement"},
      // ...and so does a syntax fault anywhere in the value.
      {R"({"announcements":[{},{},{},x]})", "invalid character 'x' looking for beginning of value"},
      {R"({"announcements":[{},{},{})", "unexpected EOF"},
      // A fault the bound cuts off is not reached.
      {R"({"announcements":[{},{},{"match":{"proto":300}}]})", kTwo.message},
      // Each list is bounded on its own; a repeated key decodes over the same records.
      {R"({"announcements":[{},{}],"announcements":[{}]})", "ok 1"},
      // Lists elsewhere are no entries.
      {R"({"x":[{},{},{}],"announcements":[{"communities":["1:1","1:2","1:3"]}]})", "ok 1"},
      // Communities count over all entries, every element read.
      {R"({"announcements":[{"communities":["1:1","1:2"]},{"communities":["1:3"]}]})", "ok 2"},
      {R"({"announcements":[{"communities":["1:1","1:2"]},{"communities":["1:3",null]}]})",
       kTwo.communities_message},
      {R"({"announcements":[{"communities":["1:1","1:2"],"communities":["1:3","1:4"]}]})",
       kTwo.communities_message},
      {R"({"announcements":[{"communities":["1:1","1:2",3,"1:4"]}]})",
       m + "number into Go struct field Announcement.announcements.communities of type string"},
  };
  for (const auto& c : cases) {
    for (const bool full : {false, true}) {
      auto got = full ? DecodeDesiredFull(c.body, kTwo) : DecodeDesired(c.body, kTwo);
      const std::string seen = got.ok() ? "ok " + std::to_string(got->size()) : got.error().message;
      EXPECT_EQ(seen, c.want) << c.body << (full ? " (full reader)" : "");
    }
  }
}

TEST(DecodeDesiredBound, ZeroAllowsOnlyAnEmptyList) {
  const EntryBound zero{0, "none allowed", SIZE_MAX, ""};
  EXPECT_TRUE(DecodeDesired(R"({"announcements":[]})", zero).ok());
  EXPECT_TRUE(DecodeDesired("{}", zero).ok());
  auto one = DecodeDesired(R"({"announcements":[{}]})", zero);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message, "none allowed");
}

TEST(DecodeDesiredBound, FastReaderLeavesLongListsToTheFullReader) {
  const std::string three = R"({"announcements":[{"id":"a"},{"id":"b"},{"id":"c"}]})";
  EXPECT_FALSE(DecodeDesiredFast(three, 2).has_value());
  auto within = DecodeDesiredFast(three, 3);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->size(), 3u);
}

TEST(DecodeDesiredBound, AHugeListStopsAtTheBound) {
  // 200,000 empty records would be read whole without the bound.
  std::string body = R"({"announcements":[{})";
  for (int i = 1; i < 200000; ++i) body += ",{}";
  body += "]}";
  auto got = DecodeDesired(body, {10, "too many", SIZE_MAX, ""});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "too many");
  EXPECT_EQ(DecodeDesired(body).value().size(), 200000u);  // unbounded by default
}

}  // namespace
}  // namespace announce
