// The control API of the running daemon, over loopback: health check, token
// forms, the PUT/GET cycle, refusals that change nothing, partial failures,
// a listen address already in use, and clients that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <regex>
#include <thread>

#include "daemon/support/http_client.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpConn;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

constexpr const char* kToken = "test-token";

// The id is "r-" plus the prefix, so distinct prefixes give distinct ids. `extra` is spliced in
// before the closing brace and must start with a comma, as in `,"communities":[...]`.
std::string Rtbh(const std::string& dst, const std::string& extra = "") {
  return R"({"id":"r-)" + dst + R"(","kind":"rtbh","match":{"dst_prefix":")" + dst + R"("})" +
         extra + "}";
}

// No id; a UDP (proto 17) discard for the prefix.
std::string Flow(const std::string& dst) {
  return R"({"kind":"flowspec","match":{"dst_prefix":")" + dst +
         R"(","proto":17},"action":{"discard":true}})";
}

// Distinct entries: one per destination and port.
std::string NumberedFlow(int i) {
  return R"({"id":"n)" + std::to_string(i) +
         R"(","kind":"flowspec","match":{"dst_prefix":"203.0.113.)" + std::to_string(i % 256) +
         R"(/32","proto":17,"dst_port":)" + std::to_string(i / 256 + 1) +
         R"(},"action":{"discard":true}})";
}

// Entries are joined with commas. An empty vector gives {"announcements":[]}.
std::string Body(const std::vector<std::string>& entries) {
  std::string b = R"({"announcements":[)";
  for (size_t i = 0; i < entries.size(); ++i) b += (i ? "," : "") + entries[i];
  return b + "]}";
}

// One running daemon per test, its API on a free loopback port.
class ApiDaemon : public ::testing::Test {
 protected:
  // Called from each test body rather than SetUp, so a test can set peers_ or pass rails and api
  // settings first.
  void StartDaemon(const std::string& extra_rails = "", const std::string& api_yaml = "") {
    port_ = static_cast<uint16_t>(testsupport::FreeTcpPort());
    testsupport::LoopbackConfigOptions o;
    o.api_listen = "127.0.0.1:" + std::to_string(port_);
    o.extra_yaml = extra_rails;
    o.api_yaml = api_yaml;
    // An empty peers_ leaves LoopbackConfig's default neighbour in place.
    if (!peers_.empty()) o.peers = peers_;
    cfg_ = dir_.Write("config.yaml", testsupport::LoopbackConfig(o));
    daemon_ = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::DaemonBinary(), "-config", cfg_});
    ASSERT_TRUE(daemon_->WaitForStderr("msg=\"api listening\"")) << daemon_->Stderr();
    // The log line alone does not show that the port accepts connections, so connecting is retried
    // up to 200 times, 20 ms apart.
    for (int i = 0; i < 200; ++i) {
      if (HttpConn::Connect("127.0.0.1", port_, 1s)) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "API did not come up\n" << daemon_->Stderr();
  }
  // Tests that never started a daemon skip this. Otherwise SIGTERM must bring an exit status of 0
  // within 15 s.
  void TearDown() override {
    if (!daemon_) return;
    daemon_->Signal(SIGTERM);
    EXPECT_EQ(daemon_->Wait(15s), 0) << daemon_->Stderr();
  }

  // auth defaults to the bearer token; std::nullopt sends no Authorization header. On a transport
  // failure this records a failure and returns an empty response, so the caller's own checks fail
  // as well.
  HttpResponse Do(const std::string& method, const std::string& path, const std::string& body = "",
                  std::optional<std::string> auth = std::string("Bearer ") + kToken) {
    HttpRequest req{method, path, {}, body};
    if (auth) req.headers.emplace_back("Authorization", *auth);
    auto r = testsupport::HttpDo("127.0.0.1", port_, req, 30s);
    EXPECT_TRUE(r.ok()) << method << " " << path << ": " << r.error().message;
    return r.ok() ? *r : HttpResponse{};
  }
  std::string Get() { return Do("GET", "/v0/announcements").body; }

  testsupport::TempDir dir_;
  std::string cfg_;
  uint16_t port_ = 0;
  std::unique_ptr<testsupport::Process> daemon_;
  std::vector<std::pair<std::string, uint32_t>> peers_;  // empty: the default neighbour
};

TEST_F(ApiDaemon, HealthTokenFormsAndRouting) {
  StartDaemon();
  struct Case {
    std::string method, path;
    std::optional<std::string> auth;
    int status;
    std::string body_prefix;
  };
  // The scheme word must be "Bearer" exactly, with one space; a bare token is accepted. A trailing
  // slash is 404, and a doubled slash is redirected to the cleaned path.
  const Case cases[] = {
      {"GET", "/healthz", std::nullopt, 200, "ok\n"},
      {"HEAD", "/healthz", std::nullopt, 200, ""},
      {"GET", "/v0/announcements", std::nullopt, 401, "unauthorized\n"},
      {"GET", "/v0/announcements", "bearer test-token", 401, "unauthorized\n"},
      {"GET", "/v0/announcements", "Bearer  test-token", 401, "unauthorized\n"},
      {"GET", "/v0/announcements", "Bearer test-token", 200, "{\"announcements\":[],\"peers\":["},
      {"GET", "/v0/announcements", "test-token", 200, "{\"announcements\":[],\"peers\":["},
      {"PUT", "/v0/announcements", "Bearer wrong", 401, "unauthorized\n"},
      {"POST", "/v0/announcements", std::nullopt, 405, "Method Not Allowed\n"},
      {"PUT", "/healthz", std::nullopt, 405, "Method Not Allowed\n"},
      {"GET", "/v0/announcements/", std::nullopt, 404, "404 page not found\n"},
      {"GET", "/v0//announcements", std::nullopt, 301, "<a href=\"/v0/announcements\">"},
  };
  // SCOPED_TRACE labels each failure with its case.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path + " " + tc.auth.value_or("<none>"));
    auto r = Do(tc.method, tc.path, "", tc.auth);
    EXPECT_EQ(r.status, tc.status);
    // Only a prefix is compared, because the GET body goes on with the peers list.
    EXPECT_EQ(r.body.substr(0, tc.body_prefix.size()), tc.body_prefix);
    if (tc.status == 401) {
      // A refusal must not carry a challenge header.
      EXPECT_FALSE(r.Header("WWW-Authenticate").has_value());
    }
  }
  auto r = Do("POST", "/v0/announcements");
  // The 405 answer names the methods the path takes.
  EXPECT_EQ(r.Header("Allow"), "GET, HEAD, PUT");
  auto peers = Get();
  // The default neighbour is listed; its state is not checked, since the session may be in any
  // state.
  EXPECT_NE(peers.find("{\"address\":\"127.0.0.2\",\"state\":\""), std::string::npos) << peers;
}

TEST_F(ApiDaemon, PutGetRepeatRefuseAndWithdraw) {
  StartDaemon("  never_blackhole: [198.51.100.0/28]\n");
  const std::string body = Body({Rtbh("198.51.100.77/32"), Flow("203.0.113.0/24")});
  auto put = Do("PUT", "/v0/announcements", body);
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, "{\"added\":2,\"withdrawn\":0}\n");
  EXPECT_EQ(put.Header("Content-Type"), "application/json");
  const std::string state = Get();
  EXPECT_NE(state.find("198.51.100.77/32"), std::string::npos) << state;
  EXPECT_NE(state.find("203.0.113.0/24"), std::string::npos) << state;

  // The same body again changes nothing: 0 added, 0 withdrawn.
  put = Do("PUT", "/v0/announcements", body);
  EXPECT_EQ(put.body, "{\"added\":0,\"withdrawn\":0}\n");

  // Refusals answer 400 and leave the announced set as it was.
  struct Refusal {
    std::string body, msg;
  };
  // An empty body fails to decode. Messages name the offending entry by its index.
  const Refusal refusals[] = {
      {"", "EOF\n"},
      {Body({Rtbh("198.51.100.5/32")}),
       "announcements[0]: 198.51.100.5/32 is in never_blackhole\n"},
      {Body({Flow("192.0.2.0/24")}), "announcements[0]: 192.0.2.0/24 outside allowed_dst\n"},
  };
  for (const auto& rf : refusals) {
    auto r = Do("PUT", "/v0/announcements", rf.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, rf.msg);
    // The announced set is compared byte for byte with the state before the refusal.
    EXPECT_EQ(Get(), state);
  }

  // A body with no announcements withdraws both entries, because each PUT states the whole desired
  // set.
  put = Do("PUT", "/v0/announcements", "{}");
  EXPECT_EQ(put.body, "{\"added\":0,\"withdrawn\":2}\n");
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(Get().rfind("{\"announcements\":[],", 0), 0u);
}

TEST_F(ApiDaemon, BadCommunityFailsItsEntryOnly) {
  StartDaemon();
  auto put =
      Do("PUT", "/v0/announcements",
         Body({Rtbh("198.51.100.1/32", R"(,"communities":["65535"])"), Rtbh("198.51.100.2/32")}));
  // The bad community fails with 502 and a plain-text body naming the value, while the other entry
  // is still announced.
  EXPECT_EQ(put.status, 502);
  EXPECT_NE(put.body.find("\"65535\""), std::string::npos) << put.body;
  EXPECT_EQ(put.Header("Content-Type"), "text/plain; charset=utf-8");
  const std::string state = Get();
  EXPECT_NE(state.find("198.51.100.2/32"), std::string::npos) << state;
  EXPECT_EQ(state.find("198.51.100.1/32"), std::string::npos) << state;
}

TEST_F(ApiDaemon, HealthAndGetAnsweredAroundALargePut) {
  // The limit is raised so the 20000 entries are accepted.
  StartDaemon("  max_flowspec: 20000\n");
  std::vector<std::string> entries;
  for (int i = 0; i < 20000; ++i) {
    entries.push_back(NumberedFlow(i));
  }
  const std::string body = Body(entries);
  // The PUT runs on its own thread and connection with a 120 s timeout, while this thread keeps
  // sending health checks and GETs.
  auto put = std::async(std::launch::async, [&] {
    return testsupport::HttpDo(
        "127.0.0.1", port_,
        {"PUT", "/v0/announcements", {{"Authorization", std::string("Bearer ") + kToken}}, body},
        120s);
  });
  int answered_during_put = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Do("GET", "/healthz", "", std::nullopt).status, 200);
    EXPECT_EQ(Do("GET", "/v0/announcements").status, 200);
    // Counts the rounds answered while the PUT was still pending. This is only recorded, since it
    // depends on machine speed.
    if (put.wait_for(0s) != std::future_status::ready) ++answered_during_put;
  }
  // Informational: how many rounds were answered before the PUT completed.
  RecordProperty("answered_during_put", answered_during_put);
  // Waits for the large PUT, which must still succeed.
  auto r = put.get();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(ApiDaemon, HostileClientsDoNotHurtTheDaemon) {
  StartDaemon();
  std::vector<HttpConn> held;
  // On a failed connect, this records a failure and returns a default HttpConn.
  auto open = [&] {
    auto c = HttpConn::Connect("127.0.0.1", port_, 5s);
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : HttpConn();
  };
  {
    HttpConn c = open();
    // A malformed method and version must get 400.
    ASSERT_TRUE(c.SendRaw("BLAH\x01 / HTTP/9.9\r\n\r\n").ok());
    auto r = c.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 400);
  }
  {
    // 2 << 20 makes a header value of 2 MiB. The SendRaw result is ignored because the server may
    // answer 431 before it has read everything.
    HttpConn c = open();
    (void)c.SendRaw("GET /healthz HTTP/1.1\r\nHost: t\r\nX: " + std::string(2 << 20, 'a') +
                    "\r\n\r\n");
    auto r = c.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 431);
    EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
  }
  // A body that never arrives in full, and many connections that say nothing.
  held.push_back(open());
  ASSERT_TRUE(held.back()
                  .SendRaw(std::string("PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n") +
                           "Authorization: Bearer " + kToken + "\r\nContent-Length: 1000\r\n\r\n{")
                  .ok());
  for (int i = 0; i < 500; ++i) held.push_back(open());

  // Two bytes that are not valid UTF-8, followed by '<', inside an id.
  const std::string bad_utf8 =
      Body({std::string(R"({"id":")") + "\xff\xfe<" +
            R"(","kind":"rtbh","match":{"dst_prefix":"198.51.100.9/32"}})"});
  auto r = Do("PUT", "/v0/announcements", bad_utf8);
  EXPECT_EQ(r.status, 200) << r.body;
  // Read as U+FFFD (written back as that character), '<' written escaped.
  EXPECT_NE(Get().find("\"id\":\"\xef\xbf\xbd\xef\xbf\xbd\\u003c\""), std::string::npos) << Get();

  // Very deep nesting, balanced or left open, must be refused with 400.
  r = Do("PUT", "/v0/announcements", std::string(200000, '[') + std::string(200000, ']'));
  EXPECT_EQ(r.status, 400);
  r = Do("PUT", "/v0/announcements", "{\"announcements\":" + std::string(100000, '{'));
  EXPECT_EQ(r.status, 400);

  // After all of this, health still answers and the process is alive.
  EXPECT_EQ(Do("GET", "/healthz", "", std::nullopt).body, "ok\n");
  EXPECT_TRUE(daemon_->Running());
}

// No fixture: the test needs the daemon to exit on its own.
TEST(ApiDaemonListen, AddressInUseStopsTheDaemonCleanly) {
  // Hold the port with a plain listening socket of our own.
  uint16_t port = static_cast<uint16_t>(testsupport::FreeTcpPort());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The port is bound and listening here, so the daemon's own bind fails.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  o.api_listen = "127.0.0.1:" + std::to_string(port);
  auto cfg = dir.Write("config.yaml", testsupport::LoopbackConfig(o));
  // RunToEnd waits up to 20 s for the daemon to exit; the socket is closed only afterwards.
  auto run = testsupport::RunToEnd(testsupport::DaemonBinary(), {"-config", cfg}, 20s);
  ::close(fd);
  // A failed listen still ends in an orderly shutdown with status 0.
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string listening =
      "level=INFO msg=\"api listening\" addr=127.0.0.1:" + std::to_string(port) + "\n";
  const std::string failed =
      "level=ERROR msg=api err=\"listen tcp 127.0.0.1:" + std::to_string(port) +
      ": bind: address already in use\"\n";
  // "api listening" comes before the bind failure, then "shutting down" follows it. This is why
  // StartDaemon polls for a connection after seeing that line.
  auto at_listening = run.err.find(listening);
  auto at_failed = run.err.find(failed);
  ASSERT_NE(at_listening, std::string::npos) << run.err;
  ASSERT_NE(at_failed, std::string::npos) << run.err;
  EXPECT_LT(at_listening, at_failed);
  EXPECT_NE(run.err.find("msg=\"shutting down\"", at_failed), std::string::npos) << run.err;
}

// A plan answers what the following PUT of the same body answers (the counts,
// or the same 400), lists the keys in the order the PUT applies them, and
// changes nothing.
TEST_F(ApiDaemon, PlanForetellsThePutAndChangesNothing) {
  // The never_blackhole rail makes the "rails failure" case below refused.
  StartDaemon("  never_blackhole: [198.51.100.0/28]\n");
  struct Case {
    std::string name, body;
    std::vector<std::string> keys;  // the planned keys, additions first
  };
  // Keys as the plan lists them; r77 and r78 differ only in prefix.
  const std::string r77 = "rtbh|198.51.100.77/32|0|0|0|0|false|0|[]";
  const std::string r78 = "rtbh|198.51.100.78/32|0|0|0|0|false|0|[]";
  const std::string f0 = "flowspec|203.0.113.0/24|17|0|0|0|true|0|[]";
  // The cases run in order against one daemon, and each PUT sets the state for the next. The third
  // case adds r78, its duplicate collapsed, and withdraws f0 and r77, additions first. The last
  // case withdraws r78.
  const Case cases[] = {
      {"add", Body({Rtbh("198.51.100.77/32"), Flow("203.0.113.0/24")}), {f0, r77}},
      {"nothing to do", Body({Flow("203.0.113.0/24"), Rtbh("198.51.100.77/32")}), {}},
      {"both, with duplicates",
       Body({Rtbh("198.51.100.78/32"), Rtbh("198.51.100.78/32")}),
       {r78, f0, r77}},
      {"rails failure", Body({Rtbh("198.51.100.5/32")}), {}},
      {"undecodable", "{", {}},
      {"withdraw", "{}", {r78}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string before = Get();
    auto plan = Do("POST", "/v0/announcements/plan", tc.body);
    // Planning must leave the announced set unchanged.
    EXPECT_EQ(Get(), before);
    size_t at = 0;
    // `at` moves forward with each find, so the keys must appear in this order. Once a key is
    // missing, at is npos and each later key fails too.
    for (const auto& key : tc.keys) {
      at = plan.body.find("{\"key\":\"" + key + "\"", at);
      EXPECT_NE(at, std::string::npos) << key << "\n" << plan.body;
    }
    auto put = Do("PUT", "/v0/announcements", tc.body);
    EXPECT_EQ(plan.status, put.status) << plan.body << put.body;
    // Refusals must match the PUT's answer exactly, headers included.
    if (put.status != 200) {
      EXPECT_EQ(plan.body, put.body);
      EXPECT_EQ(plan.Header("Content-Type"), put.Header("Content-Type"));
      continue;
    }
    // {"added":N,"withdrawn":M} then the lists.
    const std::string counts = put.body.substr(0, put.body.size() - 2);
    EXPECT_EQ(plan.body.substr(0, counts.size() + 8), counts + ",\"add\":[") << plan.body;
  }
}

// The dead-man timer: a set not PUT again within api.desired_ttl is withdrawn
// whole, not before; a re-PUT (unchanged) restarts it; GET /v0/status shows
// the time left and the timer's apply.
TEST_F(ApiDaemon, DesiredTtlWithdrawsASetNotRenewed) {
  // A two-second TTL, set in the api section of the configuration.
  StartDaemon("", "  desired_ttl: 2\n");
  const std::string body = Body({Rtbh("198.51.100.77/32"), Flow("203.0.113.0/24")});
  auto status = Do("GET", "/v0/status");
  EXPECT_EQ(status.status, 200);
  // Before any PUT, there is no last apply and no time left.
  EXPECT_NE(status.body.find("\"last_apply\":null,\"desired_ttl\":2,\"desired_ttl_left\":null,"),
            std::string::npos)
      << status.body;

  ASSERT_EQ(Do("PUT", "/v0/announcements", body).status, 200);
  // Renewing after 1.2 s with the unchanged body must restart the timer.
  std::this_thread::sleep_for(1200ms);
  // Unchanged, and still it counts.
  auto t_renewed = std::chrono::steady_clock::now();
  ASSERT_EQ(Do("PUT", "/v0/announcements", body).body, "{\"added\":0,\"withdrawn\":0}\n");
  status = Do("GET", "/v0/status");
  EXPECT_NE(status.body.find("\"cause\":\"put\",\"result\":\"ok\",\"added\":0,\"withdrawn\":0}"),
            std::string::npos)
      << status.body;
  // Either value is accepted, since the time left is counted in whole seconds.
  EXPECT_TRUE(status.body.find("\"desired_ttl_left\":2,") != std::string::npos ||
              status.body.find("\"desired_ttl_left\":1,") != std::string::npos)
      << status.body;
  // 2.2 s after the first PUT, 1 s after the second: still announced.
  std::this_thread::sleep_until(t_renewed + 1000ms);
  EXPECT_NE(Get().find("198.51.100.77/32"), std::string::npos);
  // No expiry yet, even though more than 2 s have passed since the first PUT.
  EXPECT_EQ(daemon_->Stderr().find("desired set expired"), std::string::npos);

  // Expiry is waited for up to 10 s, but it must not come before 2 s after the renewal.
  ASSERT_TRUE(daemon_->WaitForStderr("msg=\"desired set expired\"", 10s)) << daemon_->Stderr();
  EXPECT_GE(std::chrono::steady_clock::now() - t_renewed, 2s);
  EXPECT_EQ(Get().rfind("{\"announcements\":[],", 0), 0u);
  const std::string err = daemon_->Stderr();
  EXPECT_NE(err.find("level=WARN msg=\"desired set expired\" desired_ttl=2 last_put_ago="),
            std::string::npos)
      << err;
  // The expiry line ends with the count of entries withdrawn.
  EXPECT_NE(err.find("s withdrawn=2\n"), std::string::npos) << err;
  status = Do("GET", "/v0/status");
  // The last apply now has cause desired_ttl; the timer is cleared and nothing is announced.
  EXPECT_NE(status.body.find("\"cause\":\"desired_ttl\",\"result\":\"ok\",\"added\":0,"
                             "\"withdrawn\":2},\"desired_ttl\":2,\"desired_ttl_left\":null,"
                             "\"announced\":{\"flowspec\":0,\"rtbh\":0}}"),
            std::string::npos)
      << status.body;
}

// Without the setting the status has no timer members and nothing expires.
TEST_F(ApiDaemon, StatusWithoutDesiredTtl) {
  StartDaemon();
  ASSERT_EQ(Do("PUT", "/v0/announcements", Body({Rtbh("198.51.100.77/32")})).status, 200);
  auto status = Do("GET", "/v0/status");
  EXPECT_EQ(status.status, 200);
  // The status starts with the version, followed by a started timestamp.
  EXPECT_EQ(status.body.rfind("{\"version\":\"", 0), 0u) << status.body;
  EXPECT_NE(status.body.find("\"started\":\"20"), std::string::npos) << status.body;
  // Without the setting, no timer members appear at all.
  EXPECT_EQ(status.body.find("desired_ttl"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find("\"announced\":{\"flowspec\":0,\"rtbh\":1}}"), std::string::npos)
      << status.body;
  // The status requires the token like the other /v0 paths.
  EXPECT_EQ(Do("GET", "/v0/status", "", std::nullopt).status, 401);
}

// Neighbours in configuration order (not sorted), with their AS, state and
// the time of their last state change (neighbours_test follows a session's life).
TEST_F(ApiDaemon, NeighboursInConfigurationOrder) {
  // Listed in reverse address order, so sorted output would fail the regex.
  peers_ = {{"127.0.0.3", 64503}, {"127.0.0.2", 64502}};
  // One second of slack before start, then truncated below to whole seconds, since "since" is
  // given to the second.
  const auto before = std::chrono::system_clock::now() - 1s;
  StartDaemon();
  auto r = Do("GET", "/v0/neighbours");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // No session yet: nothing negotiated or counted; the daemon's own
  // connection attempt may already have failed.
  const std::string idle =
      R"re("last_error":(null|\{"message":"connect: [^"]*","time":"[^"]*"\}),"hold_time":null,)re"
      R"re("families":\[\],"own_paths_sent":0,"pending":0,"messages_sent":0,"messages_received":0\})re";
  // Group 1 is the first neighbour's state and group 2 its since time, read below.
  const std::regex want(
      R"re(\{"neighbours":\[\{"address":"127\.0\.0\.3","as":64503,"state":"(IDLE|CONNECT|ACTIVE)",)re"
      R"re("since":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)",)re" +
      idle +
      R"re(,\{"address":"127\.0\.0\.2","as":64502,"state":"(IDLE|CONNECT|ACTIVE)",)re"
      R"re("since":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",)re" +
      idle + R"re(\]\}\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.body, m, want)) << r.body;
  // The state changed after the daemon was started, to the second.
  std::tm tm{};
  // The time is parsed as UTC with timegm, to match the Z suffix.
  ASSERT_NE(strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
  const auto since = std::chrono::system_clock::from_time_t(timegm(&tm));
  // The first neighbour's state change lies between just before start and now.
  EXPECT_GE(since, std::chrono::time_point_cast<std::chrono::seconds>(before));
  EXPECT_LE(since, std::chrono::system_clock::now());
  EXPECT_EQ(Do("GET", "/v0/neighbours", "", std::nullopt).status, 401);
}

}  // namespace
