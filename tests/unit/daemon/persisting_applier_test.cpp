// The state-file writer around the announcer: what is written after which
// apply, and that a failed write never changes an apply's result.
#include "daemon/persisting_applier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "state/state_file.hpp"

namespace daemon_app {
namespace {

namespace fs = std::filesystem;

// An announcer whose apply returns a preset result and leaves a preset set.
class FakeApplier : public api::Applier {
 public:
  api::ApplyResult result;
  std::vector<announce::Announcement> current;

  api::ApplyResult ApplyDesired(std::stop_token,
                                const std::vector<announce::Announcement>& desired) override {
    current = desired;
    return result;
  }
  std::vector<announce::Announcement> Current() override { return current; }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override {
    return std::nullopt;
  }
};

announce::Announcement Rtbh(std::string addr) {
  announce::Announcement a;
  a.Kind = "rtbh";
  a.Match.DstPrefix = std::move(addr);
  return a;
}

config::RailsConfig Rails() {
  config::RailsConfig r;
  r.AllowedDst = {"203.0.113.0/24"};
  r.MaxFlowspec = 10;
  r.MaxRTBH = 10;
  return r;
}

class PersistingApplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/persisting-applier-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_file_ = std::tmpfile();
    ASSERT_NE(log_file_, nullptr);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    std::fclose(log_file_);
  }
  std::string Log() {
    std::fflush(log_file_);
    std::rewind(log_file_);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, log_file_)) out.append(buf, n);
    return out;
  }
  std::vector<announce::Announcement> OnDisk(const std::string& path) {
    return state::Load(path, Rails()).set;
  }

  fs::path dir_;
  std::FILE* log_file_ = nullptr;
};

TEST_F(PersistingApplierTest, WritesTheCurrentSetAfterChanges) {
  FakeApplier inner;
  util::Logger log(log_file_);
  const std::string path = (dir_ / "state.json").string();
  PersistingApplier p(inner, log, path);

  // The first apply writes even when it changed nothing: the file may be
  // missing or stale.
  inner.result = {0, 0, {}};
  (void)p.ApplyDesired({}, {});
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(OnDisk(path).empty());

  inner.result = {2, 0, {}};
  const std::vector<announce::Announcement> two = {Rtbh("203.0.113.7/32"), Rtbh("203.0.113.8/32")};
  (void)p.ApplyDesired({}, two);
  EXPECT_EQ(OnDisk(path), two);

  // A failed apply that still changed some entries is written as it left
  // the set; its result is handed back unchanged.
  inner.result = {1, 0, util::Error{"announce x: refused"}};
  const std::vector<announce::Announcement> three = {Rtbh("203.0.113.7/32"), Rtbh("203.0.113.8/32"),
                                                     Rtbh("203.0.113.9/32")};
  api::ApplyResult r = p.ApplyDesired({}, three);
  EXPECT_EQ(r.added, 1);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message, "announce x: refused");
  EXPECT_EQ(OnDisk(path), three);

  // An apply that changed nothing leaves the file alone.
  fs::remove(path);
  inner.result = {0, 0, {}};
  (void)p.ApplyDesired({}, three);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(p.FailedWrites(), 0u);
  EXPECT_EQ(Log(), "");
}

TEST_F(PersistingApplierTest, FailedWriteIsLoggedAndTriedAgain) {
  FakeApplier inner;
  util::Logger log(log_file_);
  const fs::path sub = dir_ / "sub";
  const std::string path = (sub / "state.json").string();
  PersistingApplier p(inner, log, path);

  inner.result = {1, 0, {}};
  const std::vector<announce::Announcement> one = {Rtbh("203.0.113.7/32")};
  api::ApplyResult r = p.ApplyDesired({}, one);  // the directory is missing
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(p.FailedWrites(), 1u);
  EXPECT_NE(Log().find("level=ERROR msg=\"state file\" err=\"open " + path + ".tmp: no such"),
            std::string::npos)
      << Log();

  // The next apply writes although it changed nothing.
  fs::create_directory(sub);
  inner.result = {0, 0, {}};
  (void)p.ApplyDesired({}, one);
  EXPECT_EQ(OnDisk(path), one);
  EXPECT_EQ(p.FailedWrites(), 1u);
}

}  // namespace
}  // namespace daemon_app
