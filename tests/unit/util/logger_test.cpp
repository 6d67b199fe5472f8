/*
 * Tests the log formatter and writer. AppendLogValue quotes and escapes single values,
 * FormatLogLine builds a key=value line with a local-time timestamp, level, message and fields,
 * and Logger writes such lines to a FILE stream. The time tests set TZ through a fixture that
 * restores the environment afterwards, because the formatter reads the process's local zone.
 */
#include "util/logger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(LogValue, QuotingAndEscapes) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"config", "config"},
      {"192.0.2.1", "192.0.2.1"},
      {R"(C:\path)", R"(C:\path)"},  // a backslash alone does not need quotes
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", R"("")"},
      {"bgp started", R"("bgp started")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b c)", R"("a\\b c")"},
      {"one\ntwo", R"("one\ntwo")"},
      {"a\tb\rc", R"("a\tb\rc")"},
      {"bell\a", R"("bell\x07")"},
      {"del\x7f", R"("del\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"bad\xff", R"("bad\xff")"},
      {"nbsp\xc2\xa0", R"("nbsp\u00a0")"},
      {"ideo\xe3\x80\x80", R"("ideo\u3000")"},
      {"tag\xf3\xa0\x80\x81", R"("tag\U000e0001")"},
      {"caf\xc3\xa9 x", "\"caf\xc3\xa9 x\""},
  };
  for (const auto& c : cases) {
    std::string out;
    util::AppendLogValue(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

// Runs the body with TZ set to a POSIX zone rule, then restores the old value.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records whether TZ was set at all, so TearDown can unset it rather than leave an empty
    // value.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it the restored value would not take effect.
    tzset();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// 2026-03-01T10:15:30.123999Z
constexpr int64_t kMicros = 1772360130123999;

TEST_F(LocalZone, FormatLogLine) {
  Use("UTC0");
  // Microseconds are truncated to milliseconds: .123999 prints as .123, not .124.
  EXPECT_EQ(util::FormatLogLine(kMicros, util::LogLevel::kInfo, "bgp started",
                                {{"as", uint32_t{65535}},
                                 {"router_id", "192.0.2.1"},
                                 {"peers", 2},
                                 {"version", "0.1.0"}}),
            "time=2026-03-01T10:15:30.123Z level=INFO msg=\"bgp started\" as=65535 "
            "router_id=192.0.2.1 peers=2 version=0.1.0\n");
  EXPECT_EQ(util::FormatLogLine(kMicros, util::LogLevel::kError, "config",
                                {{"err", "open /x: no such file or directory"}}),
            "time=2026-03-01T10:15:30.123Z level=ERROR msg=config "
            "err=\"open /x: no such file or directory\"\n");
  EXPECT_EQ(util::FormatLogLine(kMicros, util::LogLevel::kWarn, "desired set expired",
                                {{"withdrawn", int64_t{3}}}),
            "time=2026-03-01T10:15:30.123Z level=WARN msg=\"desired set expired\" withdrawn=3\n");
  EXPECT_EQ(util::FormatLogLine(kMicros, util::LogLevel::kInfo, "shutting down", {}),
            "time=2026-03-01T10:15:30.123Z level=INFO msg=\"shutting down\"\n");
  EXPECT_EQ(util::FormatLogLine(0, util::LogLevel::kInfo, "x", {{"n", int64_t{-5}}}),
            "time=1970-01-01T00:00:00.000Z level=INFO msg=x n=-5\n");
  // Before the epoch the milliseconds still count forward within the second.
  EXPECT_EQ(util::FormatLogLine(-1, util::LogLevel::kInfo, "x", {}),
            "time=1969-12-31T23:59:59.999Z level=INFO msg=x\n");
}

TEST_F(LocalZone, TimeOffsets) {
  const struct {
    const char* tz;
    const char* want;
  } cases[] = {
      {"XST-5:30", "2026-03-01T15:45:30.123+05:30"},
      {"EST5", "2026-03-01T05:15:30.123-05:00"},
      {"NST3:30", "2026-03-01T06:45:30.123-03:30"},
  };
  for (const auto& c : cases) {
    Use(c.tz);
    std::string line = util::FormatLogLine(kMicros, util::LogLevel::kInfo, "x", {});
    EXPECT_EQ(line, std::string("time=") + c.want + " level=INFO msg=x\n") << c.tz;
  }
}

TEST(Logger, WritesWholeLines) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The logger writes into a temporary file that is rewound and read back to check each line as
  // written.
  util::Logger log(f);
  log.Info("hello", {{"k", "v w"}});
  log.Error("boom", {{"err", "x"}});
  std::rewind(f);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = text.substr(0, nl), second = text.substr(nl + 1);
  EXPECT_TRUE(first.starts_with("time=")) << first;
  EXPECT_TRUE(first.ends_with(" level=INFO msg=hello k=\"v w\"")) << first;
  // The first line's newline is consumed by the split, so only the second line is checked for its
  // terminating newline.
  EXPECT_TRUE(second.ends_with(" level=ERROR msg=boom err=x\n")) << second;
}

}  // namespace
