// GET /v0/neighbours through sessions' lives, against the running daemon
// and FakePeers: before any session (the daemon's own connection refused),
// ESTABLISHED with what was negotiated and counted, a plan that changes
// nothing anywhere, and the last error of each end's NOTIFICATION.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FromHex;
using testsupport::HttpDo;
using testsupport::HttpRequest;
using testsupport::LoopbackDaemon;

constexpr const char* kMarker = "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF";

std::string Rtbh(const std::string& dst) {
  return R"({"id":"r","kind":"rtbh","match":{"dst_prefix":")" + dst + R"("}})";
}
const std::string kFlow =
    R"({"id":"f","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17},)"
    R"("action":{"discard":true}})";

class NeighboursDaemon : public ::testing::Test {
 protected:
  NeighboursDaemon() : metrics_port_(testsupport::FreeLoopbackPort()), d_(Options()) {}
  testsupport::LoopbackConfigOptions Options() const {
    testsupport::LoopbackConfigOptions o;
    o.peers = {{"127.0.0.2", 64501}, {"127.0.0.3", 64502}};
    o.metrics_listen = "127.0.0.1:" + std::to_string(metrics_port_);
    return o;
  }
  testsupport::HttpResponse Call(const std::string& method, const std::string& path,
                                 const std::string& body = "") {
    HttpRequest req{method, path, {{"Authorization", "Bearer test-token"}}, body};
    auto r = HttpDo("127.0.0.1", d_.api_port(), req, 30s);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : testsupport::HttpResponse{};
  }
  json Neighbours() {
    auto r = Call("GET", "/v0/neighbours");
    EXPECT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.body;
    return j.is_discarded() ? json{} : j["neighbours"];
  }
  // Polls (bounded) until neighbour `i` satisfies `ok`; returns the last view.
  template <class F>
  json WaitNeighbour(size_t i, F ok, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    json n;
    do {
      json all = Neighbours();
      if (all.is_array() && all.size() > i) n = all[i];
      if (!n.is_null() && ok(n)) return n;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "neighbour " << i << " never got there: " << n.dump();
    return n;
  }
  // The daemon's own metric families, whatever the process figures do.
  std::string OwnMetrics() {
    auto r = HttpDo("127.0.0.1", metrics_port_, HttpRequest{"GET", "/metrics", {}, ""}, 30s);
    EXPECT_TRUE(r.ok());
    std::string own;
    size_t at = 0;
    const std::string& b = r.ok() ? r->body : std::string();
    while (at < b.size()) {
      size_t end = b.find('\n', at);
      if (end == std::string::npos) end = b.size();
      if (b.compare(at, 11, "quellroute_") == 0) own += b.substr(at, end - at + 1);
      at = end + 1;
    }
    return own;
  }

  uint16_t metrics_port_;
  LoopbackDaemon d_;
};

TEST_F(NeighboursDaemon, ThroughASessionsLife) {
  ASSERT_TRUE(d_.Up()) << d_.proc().Stderr();
  const auto t0 = std::chrono::system_clock::now() - 1s;

  // No session yet: nothing negotiated or counted; the daemon's own
  // connection to port 179 of the neighbour is refused.
  json a = WaitNeighbour(0, [](const json& n) { return n["last_error"].is_object(); });
  EXPECT_EQ(a["address"], "127.0.0.2");
  EXPECT_EQ(a["last_error"]["message"].get<std::string>().rfind("connect: ", 0), 0u) << a;
  EXPECT_TRUE(a["hold_time"].is_null()) << a;
  EXPECT_EQ(a["families"], json::array()) << a;
  for (const char* k : {"own_paths_sent", "pending", "messages_sent", "messages_received"}) {
    EXPECT_EQ(a[k], 0) << k;
  }

  // Announced before the session: the initial table carries three own paths
  // in two UPDATEs (the two rtbh routes share one).
  auto put =
      d_.Put(testsupport::DesiredSet({Rtbh("203.0.113.7/32"), Rtbh("203.0.113.8/32"), kFlow}));
  ASSERT_TRUE(put.ok() && put->status == 200);
  auto opts = d_.PeerOptions("127.0.0.2", 64501);
  opts.hold_time = 60;
  util::Result<testsupport::FakePeer> peer = util::Error{"not tried"};
  for (int i = 0; i < 40 && !peer.ok(); ++i) {
    peer = testsupport::FakePeer::Establish(opts, 5s);
    if (!peer.ok()) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(peer.ok()) << peer.error().message << "\n" << d_.proc().Stderr();
  ASSERT_TRUE(peer->WaitForUpdates(2).ok());
  a = WaitNeighbour(0, [](const json& n) { return n["own_paths_sent"] == 3; });
  EXPECT_EQ(a["state"], "ESTABLISHED");
  EXPECT_EQ(a["hold_time"], 60);
  EXPECT_EQ(a["families"], json({"ipv4-unicast", "ipv4-flowspec"}));
  EXPECT_EQ(a["messages_sent"], 2);
  EXPECT_EQ(a["messages_received"], 0);
  EXPECT_EQ(a["pending"], 0);

  // A PUT adds one more; a KEEPALIVE from the neighbour is counted.
  put = d_.Put(testsupport::DesiredSet(
      {Rtbh("203.0.113.7/32"), Rtbh("203.0.113.8/32"), Rtbh("203.0.113.9/32"), kFlow}));
  ASSERT_TRUE(put.ok() && put->status == 200);
  ASSERT_TRUE(peer->WaitForUpdates(1).ok());
  ASSERT_TRUE(peer->Send(FromHex(std::string(kMarker) + " 00 13 04")).ok());
  a = WaitNeighbour(
      0, [](const json& n) { return n["own_paths_sent"] == 4 && n["messages_received"] == 1; });
  EXPECT_GE(a["messages_sent"], 3);

  // A plan of a different set changes nothing: not the listing, not the
  // metrics, not the neighbours' view, and nothing goes on the wire.
  const std::string listing = Call("GET", "/v0/announcements").body;
  const std::string metrics = OwnMetrics();
  const json before = Neighbours();
  auto plan =
      Call("POST", "/v0/announcements/plan", testsupport::DesiredSet({Rtbh("203.0.113.10/32")}));
  EXPECT_EQ(plan.status, 200) << plan.body;
  EXPECT_EQ(plan.body.rfind("{\"added\":1,\"withdrawn\":4,", 0), 0u) << plan.body;
  EXPECT_FALSE(peer->WaitForUpdates(1, 500ms).ok()) << "a plan sent an UPDATE";
  EXPECT_EQ(Call("GET", "/v0/announcements").body, listing);
  EXPECT_EQ(OwnMetrics(), metrics);
  // (The second neighbour's own connection attempts go on meanwhile and may
  // change its last error.)
  json after = Neighbours();
  ASSERT_EQ(after.size(), 2u);
  after[1].erase("last_error");
  json expected = before;
  expected[1].erase("last_error");
  EXPECT_EQ(after, expected);

  // The second neighbour sends a message without the marker and is told so.
  auto other = d_.Neighbour("127.0.0.3", 64502);
  ASSERT_TRUE(other.ok()) << other.error().message;
  ASSERT_TRUE(other->Send(FromHex(std::string(32, '0') + " 00 13 04")).ok());
  ASSERT_TRUE(other->WaitFor(testsupport::BgpType::Notification).ok());
  json b = WaitNeighbour(1, [](const json& n) { return n["state"] != "ESTABLISHED"; });
  EXPECT_EQ(b["last_error"]["message"], "notification sent 1/1") << b;

  // The first neighbour ends its session with Cease 6/2: the last error says
  // so, and the session's counts stay until the next one comes up.
  ASSERT_TRUE(peer->Send(FromHex(std::string(kMarker) + " 00 15 03 06 02")).ok());
  a = WaitNeighbour(0, [](const json& n) { return n["state"] != "ESTABLISHED"; });
  EXPECT_EQ(a["last_error"]["message"], "notification received 6/2") << a;
  EXPECT_TRUE(a["hold_time"].is_null());
  EXPECT_EQ(a["families"], json::array());
  EXPECT_EQ(a["own_paths_sent"], 4);
  EXPECT_EQ(a["messages_received"], 2);  // the KEEPALIVE and the NOTIFICATION
  EXPECT_EQ(a["pending"], 0);
  // The error's time, like the state's, is to the second.
  const std::string at = a["last_error"]["time"];
  std::tm tm{};
  ASSERT_NE(strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << at;
  const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
  EXPECT_GE(when, std::chrono::time_point_cast<std::chrono::seconds>(t0));
  EXPECT_LE(when, std::chrono::system_clock::now());
}

}  // namespace
