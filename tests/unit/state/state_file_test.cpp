// The state file: its text round trip, the atomic replacement, and what a
// start does with a file that cannot be used (set aside, never deleted).
#include "state/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace state {
namespace {

namespace fs = std::filesystem;

announce::Announcement Rtbh(std::string id, std::string addr) {
  announce::Announcement a;
  a.ID = std::move(id);
  a.Kind = "rtbh";
  a.Match.DstPrefix = std::move(addr);
  return a;
}

announce::Announcement Flow() {
  announce::Announcement a;
  a.ID = "dns \"flood\"";
  a.Kind = "flowspec";
  a.Match.DstPrefix = "203.0.113.0/24";
  a.Match.Proto = 17;
  a.Match.DstPort = 53;
  a.Action.RateLimitBps = 1000000;
  return a;
}

config::RailsConfig Rails() {
  config::RailsConfig r;
  r.AllowedDst = {"203.0.113.0/24"};
  r.NeverBlackhole = {"203.0.113.1/32"};
  r.MaxFlowspec = 10;
  r.MaxRTBH = 2;
  return r;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/state-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "state.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the directory other than the state file itself.
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().string() != path_) out.push_back(e.path().filename().string());
    }
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StateFile, WrittenSetComesBack) {
  const std::vector<announce::Announcement> set = {Flow(), Rtbh("t-1", "203.0.113.7/32")};
  ASSERT_TRUE(Write(path_, Encode(set)).ok());
  // Readable by the daemon's user only.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = ReadAll(path_);
  EXPECT_EQ(text.rfind(R"({"version":1,"announcements":[)", 0), 0u) << text;
  Loaded l = Load(path_, Rails());
  ASSERT_EQ(l.kind, Loaded::Kind::kRestored) << l.problem;
  EXPECT_EQ(l.set, set);
  EXPECT_TRUE(Others().empty());

  // An empty set is a file too, and comes back empty.
  ASSERT_TRUE(Write(path_, Encode({})).ok());
  l = Load(path_, Rails());
  ASSERT_EQ(l.kind, Loaded::Kind::kRestored) << l.problem;
  EXPECT_TRUE(l.set.empty());
}

TEST_F(StateFile, NoFileIsAFirstStart) {
  Loaded l = Load(path_, Rails());
  EXPECT_EQ(l.kind, Loaded::Kind::kAbsent);
  EXPECT_TRUE(Others().empty());
}

// A crash after the temporary file was written but before the rename leaves
// the old file in force, and the next write replaces the leftover.
TEST_F(StateFile, CrashBeforeRenameKeepsTheOldFile) {
  const std::vector<announce::Announcement> before = {Rtbh("old", "203.0.113.7/32")};
  ASSERT_TRUE(Write(path_, Encode(before)).ok());
  auto tmp = WriteTemporary(path_, Encode({Rtbh("new", "203.0.113.9/32")}));
  ASSERT_TRUE(tmp.ok()) << tmp.error().message;
  Loaded l = Load(path_, Rails());
  ASSERT_EQ(l.kind, Loaded::Kind::kRestored) << l.problem;
  EXPECT_EQ(l.set, before);

  const std::vector<announce::Announcement> after = {Flow()};
  ASSERT_TRUE(Write(path_, Encode(after)).ok());
  EXPECT_EQ(Load(path_, Rails()).set, after);
  EXPECT_TRUE(Others().empty());  // the leftover was the temporary file, now renamed
}

// An operator may edit the file: any JSON layout and key order is read.
TEST_F(StateFile, HandEditedFileIsRead) {
  WriteAll(path_, R"({
  "announcements": [
    {"kind": "rtbh", "match": {"dst_prefix": "203.0.113.7/32"}, "id": "by hand"}
  ],
  "version": 1
})");
  Loaded l = Load(path_, Rails());
  ASSERT_EQ(l.kind, Loaded::Kind::kRestored) << l.problem;
  ASSERT_EQ(l.set.size(), 1u);
  EXPECT_EQ(l.set[0], Rtbh("by hand", "203.0.113.7/32"));
}

// Each unusable file is reported with its reason and renamed beside the
// path; its contents stay as they were; the daemon starts empty.
TEST_F(StateFile, UnusableFilesAreSetAside) {
  const std::string good = Encode({Rtbh("t-1", "203.0.113.7/32"), Flow()});
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"empty", "", "EOF"},
      {"truncated", good.substr(0, good.size() / 2), "unexpected EOF"},
      {"not JSON", "garbage\n", "invalid character 'g' looking for beginning of value"},
      {"no version", R"({"announcements":[]})", "version is missing"},
      {"version as text", R"({"version":"1","announcements":[]})",
       "version must be a positive whole number"},
      {"negative version", R"({"version":-1,"announcements":[]})",
       "version must be a positive whole number"},
      {"later version", R"({"version":2,"announcements":[]})",
       "version 2 is not supported (want 1)"},
      {"bad entry", R"({"version":1,"announcements":[{"kind":"rtbh","match":{"dst_prefix":"x"}}]})",
       "announcements[0]"},
      {"outside allowed_dst",
       R"({"version":1,"announcements":[{"kind":"rtbh","match":{"dst_prefix":"198.51.100.7/32"}}]})",
       "198.51.100.7/32"},
      {"never_blackhole",
       R"({"version":1,"announcements":[{"kind":"rtbh","match":{"dst_prefix":"203.0.113.1/32"}}]})",
       "203.0.113.1/32"},
      {"over max_rtbh",
       Encode({Rtbh("", "203.0.113.7/32"), Rtbh("", "203.0.113.8/32"), Rtbh("", "203.0.113.9/32")}),
       "max_rtbh"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteAll(path_, c.text);
    Loaded l = Load(path_, Rails());
    EXPECT_EQ(l.kind, Loaded::Kind::kSetAside) << c.name;
    EXPECT_TRUE(l.set.empty()) << c.name;
    EXPECT_NE(l.problem.find(c.problem), std::string::npos) << c.name << ": " << l.problem;
    EXPECT_FALSE(fs::exists(path_)) << c.name;
    ASSERT_EQ(Others().size(), 1u) << c.name;
    EXPECT_EQ(l.set_aside_as, (dir_ / Others()[0]).string()) << c.name;
    EXPECT_EQ(Others()[0].rfind("state.json.bad-", 0), 0u) << c.name;
    EXPECT_EQ(ReadAll(l.set_aside_as), c.text) << c.name;
  }
}

// A second bad file in the same second does not replace the first one set
// aside.
TEST_F(StateFile, SetAsideNeverOverwrites) {
  WriteAll(path_, "first");
  Loaded a = Load(path_, Rails());
  WriteAll(path_, "second");
  Loaded b = Load(path_, Rails());
  ASSERT_EQ(Others().size(), 2u);
  EXPECT_NE(a.set_aside_as, b.set_aside_as);
  EXPECT_EQ(ReadAll(a.set_aside_as), "first");
  EXPECT_EQ(ReadAll(b.set_aside_as), "second");
}

TEST_F(StateFile, UnreadableFileIsSetAside) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ASSERT_TRUE(Write(path_, Encode({Flow()})).ok());
  fs::permissions(path_, fs::perms::none);
  Loaded l = Load(path_, Rails());
  EXPECT_EQ(l.kind, Loaded::Kind::kSetAside);
  EXPECT_NE(l.problem.find("permission denied"), std::string::npos) << l.problem;
  EXPECT_FALSE(l.set_aside_as.empty());
}

// A directory where the file should be cannot be read either.
TEST_F(StateFile, DirectoryInPlaceOfTheFileIsSetAside) {
  fs::create_directory(path_);
  Loaded l = Load(path_, Rails());
  EXPECT_EQ(l.kind, Loaded::Kind::kSetAside);
  EXPECT_FALSE(l.set_aside_as.empty());
  EXPECT_TRUE(fs::is_directory(l.set_aside_as));
}

TEST_F(StateFile, WriteFailuresNameTheStep) {
  // The directory does not exist: nothing can be created in it.
  util::Status st = Write((dir_ / "missing" / "state.json").string(), "{}");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("open ", 0), 0u) << st.error().message;
  EXPECT_NE(st.error().message.find("no such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace state
