// A restart of the running daemon with the state file and graceful restart
// configured: the set comes back after SIGKILL, the neighbours are told in
// the OPEN and given End-of-RIB after each family's table, SIGTERM closes
// the session without a Cease, and an unusable file is set aside. The
// neighbour is a FakePeer connecting in from 127.0.0.2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FromHex;
using testsupport::Octets;
using testsupport::ToHex;

const std::string kMarker = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ";
const Octets kUnicastEor = FromHex(kMarker + "00 17 02 00 00 00 00");
const Octets kFlowEor = FromHex(kMarker + "00 1D 02 00 00 00 06 80 0F 03 00 01 85");
// rtbh 203.0.113.7/32 towards an eBGP neighbour, own AS 64500.
const Octets kRtbh = FromHex(kMarker +
                             "00 37 02 00 00 00 1B 40 01 01 02 40 02 06 02 01 00 00 FB F4 40 03 04 "
                             "C0 00 02 01 C0 08 04 FF FF 02 9A 20 CB 00 71 07");

const std::string kRtbhEntry =
    R"({"id":"t-7","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}})";
const std::string kFlowEntry =
    R"({"id":"dns","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,"dst_port":53},"action":{"discard":true}})";

class Restart : public ::testing::Test {
 protected:
  testsupport::LoopbackConfigOptions Options(bool graceful) {
    testsupport::LoopbackConfigOptions o;
    o.peers = {{"127.0.0.2", 64501}};
    o.extra_yaml = "state_file: " + StatePath() + "\n";
    if (graceful) o.bgp_yaml = "  graceful_restart:\n    restart_time: 120\n";
    return o;
  }
  std::string StatePath() const { return dir_.path() + "/state.json"; }

  // The Graceful Restart capability's value in the daemon's OPEN, in hex;
  // "none" without one.
  static std::string GracefulRestartCapability(const FakePeer& peer) {
    auto open = testsupport::ParseOpen(peer.daemon_open());
    if (!open.ok()) return open.error().message;
    for (const auto& c : open->capabilities) {
      if (c.code == 64) return ToHex(c.value);
    }
    return "none";
  }

  testsupport::TempDir dir_;
};

TEST_F(Restart, SetSurvivesKillAndNeighboursAreToldOfTheRestart) {
  testsupport::LoopbackDaemon d(Options(true));
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  EXPECT_TRUE(d.proc().WaitForStderr("msg=\"no state file\"", 1s));
  {
    auto peer = d.Neighbour("127.0.0.2", 64501);
    ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
    // A first start: no Restart State, no forwarding state kept.
    EXPECT_EQ(GracefulRestartCapability(*peer), "00 78 00 01 01 00 00 01 85 00");
    // An empty table still ends with both markers.
    auto eor = peer->WaitForUpdates(2);
    ASSERT_TRUE(eor.ok()) << eor.error().message;
    EXPECT_EQ(ToHex((*eor)[0]), ToHex(kUnicastEor));
    EXPECT_EQ(ToHex((*eor)[1]), ToHex(kFlowEor));

    auto rsp = d.Put(R"({"announcements":[)" + kRtbhEntry + "," + kFlowEntry + "]}");
    ASSERT_TRUE(rsp.ok()) << rsp.error().message;
    EXPECT_EQ(rsp->status, 200) << rsp->body;
    struct stat st {};
    ASSERT_EQ(::stat(StatePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(testsupport::ReadFile(StatePath()).find(R"("id":"t-7")"), std::string::npos);

    // kill -9: no NOTIFICATION, and the file written before it is what counts.
    d.proc().Signal(SIGKILL);
    EXPECT_EQ(d.proc().Wait(), 128 + SIGKILL);
  }

  d.Restart();
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  EXPECT_TRUE(d.proc().WaitForStderr("msg=\"state restored\"", 1s)) << d.proc().Stderr();
  auto got = d.Get();
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_NE(got->body.find(R"("id":"t-7")"), std::string::npos) << got->body;
  EXPECT_NE(got->body.find(R"("id":"dns")"), std::string::npos) << got->body;

  auto peer = d.Neighbour("127.0.0.2", 64501);
  ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d.proc().Stderr();
  // Restarted with the set: Restart State and Forwarding State for both
  // families, so the neighbour keeps what it holds until End-of-RIB.
  EXPECT_EQ(GracefulRestartCapability(*peer), "80 78 00 01 01 80 00 01 85 80");
  auto table = peer->WaitForUpdates(4);
  ASSERT_TRUE(table.ok()) << table.error().message;
  EXPECT_EQ(ToHex((*table)[0]), ToHex(kRtbh));
  EXPECT_EQ(ToHex((*table)[1]), ToHex(kUnicastEor));
  EXPECT_EQ((*table)[2][18], 2);  // the flowspec rule
  EXPECT_EQ(ToHex((*table)[3]), ToHex(kFlowEor));

  // SIGTERM with graceful restart on: the session ends without a Cease.
  d.proc().Signal(SIGTERM);
  EXPECT_TRUE(peer->WaitClosed());
  for (const Octets& m : peer->pending()) {
    EXPECT_NE(m[18], static_cast<uint8_t>(testsupport::BgpType::Notification)) << ToHex(m);
  }
  EXPECT_EQ(d.proc().Wait(), 0) << d.proc().Stderr();
}

// An operator edit while the daemon is down is what comes back; without
// graceful restart the OPEN carries no capability and no marker is sent.
TEST_F(Restart, EditedFileComesBackWithoutGracefulRestart) {
  testsupport::LoopbackDaemon d(Options(false));
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto rsp = d.Put(R"({"announcements":[)" + kRtbhEntry + "," + kFlowEntry + "]}");
  ASSERT_TRUE(rsp.ok() && rsp->status == 200);
  d.proc().Signal(SIGTERM);
  EXPECT_EQ(d.proc().Wait(), 0);

  dir_.Write("state.json", R"({"version":1,"announcements":[)" + kRtbhEntry + "]}");
  d.Restart();
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto got = d.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_NE(got->body.find(R"("id":"t-7")"), std::string::npos) << got->body;
  EXPECT_EQ(got->body.find(R"("id":"dns")"), std::string::npos) << got->body;

  auto peer = d.Neighbour("127.0.0.2", 64501);
  ASSERT_TRUE(peer.ok()) << peer.error().message;
  EXPECT_EQ(GracefulRestartCapability(*peer), "none");
  auto table = peer->WaitForUpdates(1);
  ASSERT_TRUE(table.ok()) << table.error().message;
  EXPECT_EQ(ToHex((*table)[0]), ToHex(kRtbh));
  EXPECT_FALSE(peer->WaitForUpdates(1, 500ms).ok());  // no marker follows
}

TEST_F(Restart, UnusableFileIsSetAsideAndTheDaemonStartsEmpty) {
  const std::string garbage = R"({"version":1,"announcements":[{"kind":"rtbh")";
  dir_.Write("state.json", garbage);
  testsupport::LoopbackDaemon d(Options(true));
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  EXPECT_TRUE(d.proc().WaitForStderr("msg=\"state file set aside\"", 1s)) << d.proc().Stderr();
  EXPECT_TRUE(d.proc().WaitForStderr("err=\"unexpected EOF\"", 1s)) << d.proc().Stderr();
  auto got = d.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->body.rfind(R"({"announcements":[])", 0), 0u) << got->body;

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    if (e.path().filename().string().rfind("state.json.bad-", 0) == 0) {
      aside.push_back(e.path().string());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(aside[0]), garbage);
  EXPECT_FALSE(std::filesystem::exists(StatePath()));

  // The next PUT writes a fresh file.
  auto rsp = d.Put(R"({"announcements":[)" + kRtbhEntry + "]}");
  ASSERT_TRUE(rsp.ok() && rsp->status == 200);
  EXPECT_NE(testsupport::ReadFile(StatePath()).find(R"("id":"t-7")"), std::string::npos);
}

}  // namespace
