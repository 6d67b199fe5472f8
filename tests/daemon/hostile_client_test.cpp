// Control API clients that misbehave, against the running daemon: malformed
// and ill-typed JSON, bodies and headers of the wrong size or form, requests
// that crawl in or never finish, and many clients PUTting and GETting at once.
// After each, the announced set must be exactly what the last successful PUT
// asked for, both in GET /v0/announcements and at a BGP neighbour.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/http_client.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::BgpType;
using testsupport::FakePeer;
using testsupport::HttpConn;
using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::Octets;

constexpr const char* kToken = "test-token";
const std::string kAuth = std::string("Bearer ") + kToken;

std::string Rtbh(const std::string& dst) {
  return R"({"id":"r","kind":"rtbh","match":{"dst_prefix":")" + dst + R"("}})";
}

// An rtbh set: hosts 198.51.100.<first> .. <first + count - 1>.
std::set<std::string> HostSet(int first, int count) {
  std::set<std::string> s;
  for (int i = first; i < first + count; ++i) s.insert("198.51.100." + std::to_string(i) + "/32");
  return s;
}

std::string Body(const std::set<std::string>& dsts) {
  std::string b = R"({"announcements":[)";
  bool first = true;
  for (const auto& d : dsts) {
    b += (first ? "" : ",") + Rtbh(d);
    first = false;
  }
  return b + "]}";
}

// The dst_prefix texts of a GET body, in listed order.
std::vector<std::string> ListedPrefixes(const std::string& body) {
  std::vector<std::string> out;
  const std::string key = R"("dst_prefix":")";
  for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
    at += key.size();
    size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    out.push_back(body.substr(at, end - at));
  }
  return out;
}

std::set<std::string> AsSet(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

// The routes a BGP neighbour holds, kept from the UPDATEs it received.
class NeighbourRib {
 public:
  void Apply(const Octets& m) {
    const auto r = testsupport::UnicastRoutesOf(m);
    for (const auto& p : r.withdrawn) routes_.erase(p);
    for (const auto& p : r.announced) routes_.insert(p);
  }
  // Reads UPDATEs until none came for `quiet`; false when the session ended.
  bool Drain(FakePeer& peer, std::chrono::milliseconds quiet = 1500ms) {
    for (int i = 0; i < 100000; ++i) {
      auto u = peer.WaitFor(BgpType::Update, quiet);
      if (!u.ok()) return !peer.WaitClosed(10ms);
      Apply(*u);
    }
    return true;
  }
  const std::set<std::string>& routes() const { return routes_; }

 private:
  std::set<std::string> routes_;
};

// One daemon with its API on a free loopback port and one eBGP neighbour on
// 127.0.0.2 that the test plays itself.
class HostileClient : public ::testing::Test {
 protected:
  void SetUp() override {
    api_port_ = testsupport::FreeLoopbackPort();
    bgp_port_ = testsupport::FreeLoopbackPort();
    testsupport::LoopbackConfigOptions o;
    o.api_listen = "127.0.0.1:" + std::to_string(api_port_);
    o.bgp_port = bgp_port_;
    o.token = kToken;
    o.extra_yaml = "  max_rtbh: 1000\n";
    cfg_ = dir_.Write("config.yaml", testsupport::LoopbackConfig(o));
    daemon_ = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::DaemonBinary(), "-config", cfg_});
    ASSERT_TRUE(daemon_->WaitForStderr("level=INFO msg=\"bgp started\"")) << daemon_->Stderr();
    bool api_up = false;
    for (int i = 0; i < 200 && !api_up; ++i) {
      auto r = testsupport::HttpDo("127.0.0.1", api_port_, {"GET", "/healthz", {}, ""}, 1s);
      api_up = r.ok() && r->status == 200;
      if (!api_up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(api_up) << daemon_->Stderr();

    testsupport::FakePeerOptions p;
    p.source = "127.0.0.2";
    p.port = bgp_port_;
    p.as = 64501;
    // Retried: the daemon's own connection attempt can hold the session
    // outside ACTIVE for a moment.
    for (int i = 0; i < 40 && !peer_; ++i) {
      auto e = FakePeer::Establish(p, 5s);
      if (e.ok()) {
        peer_.emplace(std::move(*e));
      } else {
        std::this_thread::sleep_for(250ms);
      }
    }
    ASSERT_TRUE(peer_.has_value()) << daemon_->Stderr();
  }
  void TearDown() override {
    if (!daemon_) return;
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(15s), 0) << daemon_->Stderr();
  }

  HttpResponse Do(const std::string& method, const std::string& body = "",
                  const std::string& path = "/v0/announcements") {
    HttpRequest req{method, path, {{"Authorization", kAuth}}, body};
    auto r = testsupport::HttpDo("127.0.0.1", api_port_, req, 30s);
    EXPECT_TRUE(r.ok()) << method << ": " << r.error().message;
    return r.ok() ? *r : HttpResponse{};
  }
  std::set<std::string> Announced() { return AsSet(ListedPrefixes(Do("GET").body)); }
  HttpConn Open() {
    auto c = HttpConn::Connect("127.0.0.1", api_port_, 5s);
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : HttpConn();
  }
  // GET and the neighbour both hold exactly `want`.
  void ExpectState(const std::set<std::string>& want) {
    EXPECT_EQ(Announced(), want);
    ASSERT_TRUE(rib_.Drain(*peer_)) << "neighbour session ended\n" << daemon_->Stderr();
    EXPECT_EQ(rib_.routes(), want);
  }

  testsupport::TempDir dir_;
  std::string cfg_;
  uint16_t api_port_ = 0, bgp_port_ = 0;
  std::unique_ptr<testsupport::Process> daemon_;
  std::optional<FakePeer> peer_;
  NeighbourRib rib_;
};

TEST_F(HostileClient, MalformedAndIllTypedBodiesChangeNothing) {
  const auto base = HostSet(1, 3);
  ASSERT_EQ(Do("PUT", Body(base)).status, 200);

  struct Case {
    const char* name;
    std::string body;
    std::string message;  // exact body when set, else only a one-line 400
  };
  const std::string entry = R"({"kind":"rtbh","match":{"dst_prefix":"203.0.113.9/32"}})";
  const std::vector<Case> cases = {
      {"empty", "", "EOF\n"},
      {"only blanks", " \r\n\t ", "EOF\n"},
      {"cut inside the list", R"({"announcements":[)", "unexpected EOF\n"},
      {"cut inside a string", R"({"announcements":[{"id":"ab)", "unexpected EOF\n"},
      {"cut after a key", R"({"announcements")", "unexpected EOF\n"},
      {"trailing comma", R"({"announcements":[],})", ""},
      {"single quotes", R"({'announcements':[]})", ""},
      {"bare word", "announcements", ""},
      {"NaN", "NaN", ""},
      {"NUL octet", std::string("{\0}", 3), ""},
      {"control character in a string", "{\"announcements\":[{\"id\":\"a\tb\"}]}", ""},
      {"bad escape", R"({"announcements":[{"id":"\x41"}]})", ""},
      {"short unicode escape", R"({"announcements":[{"id":"\u00"}]})", ""},
      {"leading zero", R"({"announcements":[{"match":{"proto":017}}]})", ""},
      {"list instead of object", R"([])", ""},
      {"announcements an object", R"({"announcements":{}})", ""},
      {"announcements a text", R"({"announcements":"x"})", ""},
      {"entry a number", R"({"announcements":[1]})", ""},
      {"proto 256", R"({"announcements":[{"match":{"proto":256}}]})", ""},
      {"proto negative", R"({"announcements":[{"match":{"proto":-1}}]})", ""},
      {"proto fraction", R"({"announcements":[{"match":{"proto":1.5}}]})", ""},
      {"proto as text", R"({"announcements":[{"match":{"proto":"17"}}]})", ""},
      {"port 65536", R"({"announcements":[{"match":{"dst_port":65536}}]})", ""},
      {"rate beyond 64 bits", R"({"announcements":[{"action":{"rate_limit_bps":1e30}}]})", ""},
      {"discard as number", R"({"announcements":[{"action":{"discard":1}}]})", ""},
      {"communities a text", R"({"announcements":[{"communities":"65535:666"}]})", ""},
      {"wrong-typed community before a good one",
       R"({"announcements":[{"id":"a","communities":[true,"65535:666"]}]})", ""},
      {"wrong-typed entry before a good one", R"({"announcements":[true,)" + entry + "]}", ""},
      {"ill-typed after a good entry", R"({"announcements":[)" + entry + R"(,{"id":7}]})", ""},
      {"outside the allowed destinations",
       R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"192.0.2.1/32"}}]})", ""},
      {"kind in capitals",
       R"({"announcements":[{"kind":"RTBH","match":{"dst_prefix":"203.0.113.9/32"}}]})", ""},
      {"prefix not a prefix",
       R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"203.0.113.9/33"}}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = Do("PUT", c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(r.body, c.message);
    } else {
      // One message line, newline-terminated.
      ASSERT_FALSE(r.body.empty());
      EXPECT_EQ(r.body.back(), '\n');
    }
  }
  ExpectState(base);
}

TEST_F(HostileClient, SlowOversizedAndUnfinishedRequests) {
  // A PUT that arrives one octet at a time is still served whole.
  const auto slow_set = HostSet(10, 2);
  {
    HttpConn c = Open();
    const std::string body = Body(slow_set);
    const std::string raw = "PUT /v0/announcements HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body;
    for (char ch : raw) {
      ASSERT_TRUE(c.SendRaw(std::string(1, ch)).ok());
      std::this_thread::sleep_for(1ms);
    }
    auto r = c.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200) << r->body;
  }

  // Requests that never finish, held open while others are served: a header
  // line cut short, a chunked body without its last chunk.
  std::vector<HttpConn> hanging;
  hanging.push_back(Open());
  ASSERT_TRUE(hanging.back().SendRaw("GET /v0/announcements HTTP/1.1\r\nHost: t\r\nAuthor").ok());
  hanging.push_back(Open());
  ASSERT_TRUE(hanging.back()
                  .SendRaw("PUT /v0/announcements HTTP/1.1\r\nHost: t\r\nAuthorization: " + kAuth +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"ann\r\n")
                  .ok());

  struct Case {
    const char* name;
    std::string raw;
    int status;  // -1: the connection is closed without an answer
  };
  const std::string put = "PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n";
  const std::string auth = "Authorization: " + kAuth + "\r\n";
  const std::vector<Case> cases = {
      // Far above any body limit: refused on the header alone, nothing sent.
      {"declared body of 1 GB", put + auth + "Content-Length: 1000000000\r\n\r\n", 413},
      // Without the token the size does not matter: the body is never read.
      {"declared body of 1 GB without token", put + "Content-Length: 1000000000\r\n\r\n", 401},
      {"length not a number", put + auth + "Content-Length: abc\r\n\r\n{}", 400},
      {"two different lengths", put + auth + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400},
      // The body is read after the handler asked for it; a broken chunk is
      // answered there and ends the connection.
      {"chunk size not hex", put + auth + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400},
      {"header without a colon", "GET /healthz HTTP/1.1\r\nHost: t\r\nNoColonHere\r\n\r\n", 400},
      {"thousands of small headers",
       [] {
         std::string r = "GET /healthz HTTP/1.1\r\nHost: t\r\n";
         for (int i = 0; i < 5000; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConn conn = Open();
    ASSERT_TRUE(conn.SendRaw(c.raw).ok());
    auto r = conn.ReadResponse();
    if (c.status == -1) {
      EXPECT_FALSE(r.ok()) << r->status;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, c.status) << r->body;
  }

  // The hanging requests held nothing up, and none of this changed the set.
  ExpectState(slow_set);
  hanging.clear();
  EXPECT_EQ(Do("GET", "", "/healthz").body, "ok\n");
}

TEST_F(HostileClient, ConcurrentPutsAndGetsSeeWholeSetsOnly) {
  // Writers PUT whole sets of different sizes; readers must only ever see one
  // of those sets, never a mixture of two reconciliations.
  std::vector<std::set<std::string>> sets;
  for (int k = 0; k < 6; ++k) sets.push_back(HostSet(1 + k * 20, 5 + k * 7));
  sets.push_back({});

  std::atomic<bool> stop{false};
  std::atomic<int> puts_ok{0}, gets_ok{0}, torn{0}, failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        const auto& s = sets[(w * 3 + i) % sets.size()];
        auto r = testsupport::HttpDo(
            "127.0.0.1", api_port_,
            {"PUT", "/v0/announcements", {{"Authorization", kAuth}}, Body(s)}, 30s);
        if (r.ok() && r->status == 200) {
          ++puts_ok;
        } else {
          ++failures;
        }
      }
    });
  }
  for (int g = 0; g < 3; ++g) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && !stop; ++i) {
        auto r =
            testsupport::HttpDo("127.0.0.1", api_port_,
                                {"GET", "/v0/announcements", {{"Authorization", kAuth}}, ""}, 30s);
        if (!r.ok() || r->status != 200) {
          ++failures;
          continue;
        }
        ++gets_ok;
        auto seen = AsSet(ListedPrefixes(r->body));
        bool whole = false;
        for (const auto& s : sets) whole = whole || seen == s;
        if (!whole) ++torn;
      }
    });
  }
  for (size_t i = 0; i < 4; ++i) threads[i].join();
  stop = true;
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(puts_ok.load(), 60);
  EXPECT_GT(gets_ok.load(), 0);

  // Once quiet, the neighbour holds what GET shows; a last PUT decides both.
  auto now = Announced();
  ASSERT_TRUE(rib_.Drain(*peer_));
  EXPECT_EQ(rib_.routes(), now);
  const auto last = HostSet(200, 9);
  ASSERT_EQ(Do("PUT", Body(last)).status, 200);
  ExpectState(last);
}

// PUTs, GETs, metrics scrapes and a neighbour whose session keeps going down
// and coming back, all at once: every request is answered, and afterwards the
// steady neighbour holds exactly what GET shows. Under ThreadSanitizer this is
// the test that puts the daemon's shared state under concurrent use.
TEST(HostileClientMixed, PutsGetsScrapesAndNeighbourFlapsTogether) {
  const uint16_t api_port = testsupport::FreeLoopbackPort();
  const uint16_t bgp_port = testsupport::FreeLoopbackPort();
  const uint16_t metrics_port = testsupport::FreeLoopbackPort();
  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  o.api_listen = "127.0.0.1:" + std::to_string(api_port);
  o.metrics_listen = "127.0.0.1:" + std::to_string(metrics_port);
  o.bgp_port = bgp_port;
  o.token = kToken;
  o.peers = {{"127.0.0.2", 64501}, {"127.0.0.3", 64502}};
  o.extra_yaml = "  max_rtbh: 1000\n";
  testsupport::Process daemon({testsupport::DaemonBinary(), "-config",
                               dir.Write("c.yaml", testsupport::LoopbackConfig(o))});
  ASSERT_TRUE(daemon.WaitForStderr("level=INFO msg=\"bgp started\"", 30s)) << daemon.Stderr();
  ASSERT_TRUE(testsupport::WaitForTcpPort(api_port, 30s));
  ASSERT_TRUE(testsupport::WaitForTcpPort(metrics_port, 30s));

  auto establish = [&](const std::string& source, uint32_t as) -> std::optional<FakePeer> {
    testsupport::FakePeerOptions p;
    p.source = source;
    p.port = bgp_port;
    p.as = as;
    p.router_id = 0x7f000000u | static_cast<uint32_t>(source.back() - '0');
    // The daemon keeps a session IDLE for 5 s after it ends: retry past that.
    for (int i = 0; i < 60; ++i) {
      auto e = FakePeer::Establish(p, 5s);
      if (e.ok()) return std::move(*e);
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  };
  auto steady = establish("127.0.0.2", 64501);
  ASSERT_TRUE(steady.has_value()) << daemon.Stderr();

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, puts{0}, gets{0}, scrapes{0}, flaps{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) {
        auto body = Body(HostSet(1 + ((w + i) % 5) * 30, 3 + i));
        auto r = testsupport::HttpDo("127.0.0.1", api_port,
                                     {"PUT", "/v0/announcements", {{"Authorization", kAuth}}, body},
                                     60s);
        (r.ok() && r->status == 200 ? puts : failures)++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 1000 && !stop; ++i) {
      auto r = testsupport::HttpDo(
          "127.0.0.1", api_port, {"GET", "/v0/announcements", {{"Authorization", kAuth}}, ""}, 60s);
      (r.ok() && r->status == 200 ? gets : failures)++;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 1000 && !stop; ++i) {
      auto r = testsupport::HttpDo("127.0.0.1", metrics_port, {"GET", "/metrics", {}, ""}, 60s);
      (r.ok() && r->status == 200 ? scrapes : failures)++;
    }
  });
  threads.emplace_back([&] {
    // Three flaps: up, take the routes, go away without a word.
    for (int i = 0; i < 3; ++i) {
      auto flapper = establish("127.0.0.3", 64502);
      if (!flapper) {
        ++failures;
        return;
      }
      (void)flapper->WaitFor(BgpType::Notification, 300ms);
      flapper->Close();
      ++flaps;
    }
  });
  // The steady neighbour keeps reading while the others run.
  NeighbourRib rib;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (puts + failures < 40 && std::chrono::steady_clock::now() < deadline) {
    auto u = steady->WaitFor(BgpType::Update, 200ms);
    if (u.ok()) rib.Apply(*u);
  }
  threads[0].join();
  threads[1].join();
  threads[4].join();
  stop = true;
  threads[2].join();
  threads[3].join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(puts.load(), 40);
  EXPECT_EQ(flaps.load(), 3);
  EXPECT_GT(gets.load(), 0);
  EXPECT_GT(scrapes.load(), 0);

  auto r = testsupport::HttpDo("127.0.0.1", api_port,
                               {"GET", "/v0/announcements", {{"Authorization", kAuth}}, ""}, 30s);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(rib.Drain(*steady)) << daemon.Stderr();
  EXPECT_EQ(rib.routes(), AsSet(ListedPrefixes(r->body)));

  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(15s), 0) << daemon.Stderr();
}

}  // namespace
