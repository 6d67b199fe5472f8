// A list element of the wrong type is a fault, but decoding reads on through
// the rest of the list; the elements after it must land at their own
// positions, not past the end of a list the faulty element never grew.
#include <gtest/gtest.h>

#include <string>

#include "announce/json.hpp"

namespace {

TEST(DecodeDesiredWrongElement, LaterElementsAfterAFaultyOneAreReadSafely) {
  struct Case {
    const char* name;
    std::string body;
    const char* fault;  // a word the message names
  };
  const Case cases[] = {
      {"community after a bool",
       R"({"announcements":[{"id":"a","communities":[true,"65535:666"]}]})", "bool"},
      {"community after two numbers",
       R"({"announcements":[{"communities":[1,2,"65535:666","1:2"]}]})", "number"},
      {"record after a bool", R"({"announcements":[true,{"id":"b","communities":["1:1"]}]})",
       "bool"},
      {"record after a text and a number", R"({"announcements":["x",7,{"id":"c"}]})", "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = announce::DecodeDesired(c.body);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message.find(c.fault), std::string::npos) << got.error().message;
  }
}

}  // namespace
