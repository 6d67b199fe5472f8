// The metrics listener of the running daemon: what a scrape shows before and
// after applies, that rejected requests change nothing, that every path and
// method answers the same, and that a listener that cannot serve is logged once
// while the API keeps working.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/http_client.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpDo;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

constexpr const char* kToken = "test-token";
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8";
// What a scrape shows before any apply: the error counter alone at 0, with no gauge lines for
// announced entries and no session gauge.
constexpr const char* kCounterOnly =
    "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
    "# TYPE quellroute_apply_errors_total counter\n"
    "quellroute_apply_errors_total 0\n";

// Builds the full text expected after applies: flowspec gauge, rtbh gauge, then the error counter.
// For example, Exposition(0, 2, 0) is the scrape after two rtbh entries were applied cleanly.
// Scrapes are compared to it byte for byte, so order and spacing matter.
std::string Exposition(int flowspec, int rtbh, int errors) {
  return "# HELP quellroute_announced Currently announced entries by kind.\n"
         "# TYPE quellroute_announced gauge\n"
         "quellroute_announced{kind=\"flowspec\"} " +
         std::to_string(flowspec) +
         "\n"
         "quellroute_announced{kind=\"rtbh\"} " +
         std::to_string(rtbh) +
         "\n"
         "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
         "# TYPE quellroute_apply_errors_total counter\n"
         "quellroute_apply_errors_total " +
         std::to_string(errors) + "\n";
}

// metrics_listen goes into the config untouched, so a test can point the metrics listener at a
// port that is already taken.
std::string Config(uint16_t api_port, const std::string& metrics_listen) {
  testsupport::LoopbackConfigOptions o;
  o.api_listen = "127.0.0.1:" + std::to_string(api_port);
  o.metrics_listen = metrics_listen;
  o.token = kToken;
  return testsupport::LoopbackConfig(o);
}

// A daemon with an API and a metrics listener on loopback ports of its own.
class Daemon {
 public:
  // Member order matters: the initialisers run in declaration order, so both ports exist before
  // metrics_listen_ is built from them, and the config file is written before proc_ starts the
  // daemon with it. An empty metrics_listen gives the metrics listener a free loopback port of its
  // own; any other value is used as given.
  explicit Daemon(std::string metrics_listen = "")
      : api_port_(testsupport::FreeLoopbackPort()),
        metrics_port_(testsupport::FreeLoopbackPort()),
        metrics_listen_(metrics_listen.empty() ? "127.0.0.1:" + std::to_string(metrics_port_)
                                               : std::move(metrics_listen)),
        config_(dir_.Write("divorarored.yaml", Config(api_port_, metrics_listen_))),
        proc_({testsupport::DaemonBinary(), "-config", config_}) {}

  // Stops the daemon only if a test has not already done so, and ignores its exit status.
  ~Daemon() {
    if (proc_.Running()) {
      proc_.Signal(SIGTERM);
      (void)proc_.Wait();
    }
  }

  testsupport::Process& proc() { return proc_; }

  // Waits (bounded) until the API answers its health check.
  bool ApiUp() {
    // At most 200 tries 50 ms apart, each with a 1 s timeout; gives up at once if the daemon has
    // exited.
    for (int i = 0; i < 200; ++i) {
      auto rsp = HttpDo("127.0.0.1", api_port_, {"GET", "/healthz", {}, ""}, 1s);
      if (rsp.ok() && rsp->status == 200) return true;
      if (!proc_.Running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits (bounded) until the metrics listener answers, then returns the answer.
  util::Result<HttpResponse> Scrape(HttpRequest req = {}) {
    util::Result<HttpResponse> rsp = util::Error{"metrics listener never answered"};
    for (int i = 0; i < 200; ++i) {
      // Any answer counts, whatever its status: only transport failures are retried, and not once
      // the daemon has exited.
      rsp = HttpDo("127.0.0.1", metrics_port_, req, 5s);
      if (rsp.ok() || !proc_.Running()) break;
      std::this_thread::sleep_for(50ms);
    }
    return rsp;
  }

  std::string ScrapeText() {
    auto rsp = Scrape();
    EXPECT_TRUE(rsp.ok()) << rsp.error().message;
    // An empty string makes the caller's comparison fail instead of reading a missing response.
    if (!rsp.ok()) return "";
    EXPECT_EQ(rsp->status, 200);
    EXPECT_EQ(rsp->Header("Content-Type").value_or(""), kTextType);
    return rsp->body;
  }

  // Returns the HTTP status, or 0 when no answer came, so callers compare it with the expected
  // code directly.
  int Put(const std::string& body, const std::string& token = kToken) {
    HttpRequest req{"PUT", "/v0/announcements", {{"Authorization", "Bearer " + token}}, body};
    auto rsp = HttpDo("127.0.0.1", api_port_, req, 10s);
    EXPECT_TRUE(rsp.ok()) << rsp.error().message;
    return rsp.ok() ? rsp->status : 0;
  }

 private:
  testsupport::TempDir dir_;
  uint16_t api_port_, metrics_port_;
  std::string metrics_listen_;
  std::string config_;
  testsupport::Process proc_;
};

// Builds one rtbh entry with id "r"; communities, when given, is spliced in as raw JSON, which
// lets tests send malformed values.
std::string Rtbh(const std::string& dst, const std::string& communities = "") {
  return R"({"id":"r","kind":"rtbh","match":{"dst_prefix":")" + dst + R"("})" +
         (communities.empty() ? "" : R"(,"communities":)" + communities) + "}";
}

// Joins entries into the announcements array with commas; an empty list is a desired state with
// nothing in it.
std::string Desired(const std::vector<std::string>& entries) {
  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
  return body + "]}";
}

const std::string kFlowspec =
    R"({"id":"f","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17},)"
    R"("action":{"discard":true}})";

TEST(Metrics, ScrapesFollowAppliesAndIgnoreRejectedRequests) {
  Daemon d;
  ASSERT_TRUE(d.ApiUp()) << d.proc().Stderr();
  EXPECT_EQ(d.ScrapeText(), kCounterOnly);

  EXPECT_EQ(d.Put(Desired({Rtbh("198.51.100.1/32"), Rtbh("198.51.100.2/32")})), 200);
  EXPECT_EQ(d.ScrapeText(), Exposition(0, 2, 0));

  // Refused before reconciliation: nothing is counted or refreshed.
  EXPECT_EQ(d.Put("{\"announcements\":["), 400);
  EXPECT_EQ(d.Put(Desired({Rtbh("10.1.2.3/32")})), 400);
  EXPECT_EQ(d.Put(Desired({}), "wrong-token"), 401);
  // The gauges still show the two entries of the last successful apply, and the counter is still
  // 0.
  EXPECT_EQ(d.ScrapeText(), Exposition(0, 2, 0));

  // One entry cannot be built (bad community): one failed apply, and the
  // gauges show what the partial apply left (198.51.100.2 withdrawn).
  EXPECT_EQ(d.Put(Desired(
                {Rtbh("198.51.100.1/32"), Rtbh("198.51.100.3/32", R"(["bad","1:2"])"), kFlowspec})),
            502);
  EXPECT_EQ(d.ScrapeText(), Exposition(1, 1, 1));

  EXPECT_EQ(d.Put(Desired({})), 200);
  // Emptying the desired state zeroes both gauges, but the error counter keeps its 1.
  EXPECT_EQ(d.ScrapeText(), Exposition(0, 0, 1));

  // The neighbour on 127.0.0.2 never answers: the first poll, 15 s after
  // start, shows it as down.
  std::string text;
  // Polls up to 60 times 500 ms apart, about 30 s, which covers the first poll at 15 s; stops as
  // soon as the session gauge appears.
  for (int i = 0; i < 60; ++i) {
    text = d.ScrapeText();
    if (text.find("quellroute_session_up") != std::string::npos) break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(text, Exposition(0, 0, 1) +
                      "# HELP quellroute_session_up BGP session established (1) per peer.\n"
                      "# TYPE quellroute_session_up gauge\n"
                      "quellroute_session_up{peer=\"127.0.0.2\"} 0\n");
}

TEST(Metrics, EveryPathAndMethodAnswersTheExposition) {
  Daemon d;
  ASSERT_TRUE(d.ApiUp()) << d.proc().Stderr();
  ASSERT_EQ(d.Put(Desired({Rtbh("198.51.100.1/32"), kFlowspec})), 200);
  // Requests differing in path, method, body and Accept header must all get the same plain-text
  // exposition, uncompressed.
  const HttpRequest requests[] = {
      {"GET", "/metrics", {}, ""},
      {"GET", "/", {}, ""},
      {"POST", "/x", {{"Content-Type", "application/json"}}, "{\"a\":1}"},
      {"GET", "/metrics", {{"Accept", "application/json"}}, ""},
  };
  for (const HttpRequest& req : requests) {
    SCOPED_TRACE(req.method + " " + req.path);
    auto rsp = d.Scrape(req);
    ASSERT_TRUE(rsp.ok()) << rsp.error().message;
    EXPECT_EQ(rsp->status, 200);
    EXPECT_EQ(rsp->Header("Content-Type").value_or(""), kTextType);
    EXPECT_FALSE(rsp->Header("Content-Encoding").has_value());
    EXPECT_EQ(rsp->body, Exposition(1, 1, 0));
  }

  // Asking for gzip switches the encoding, so only the header and the stream's leading bytes are
  // checked, not the text.
  auto zipped = d.Scrape({"GET", "/metrics", {{"Accept-Encoding", "gzip"}}, ""});
  ASSERT_TRUE(zipped.ok()) << zipped.error().message;
  EXPECT_EQ(zipped->Header("Content-Encoding").value_or(""), "gzip");
  EXPECT_TRUE(zipped->body.starts_with("\x1f\x8b")) << "not a gzip stream";

  // The protobuf compact-text type is preferred here (q=0.7 over 0.3), and the daemon answers in
  // that format.
  auto proto =
      d.Scrape({"GET",
                "/metrics",
                {{"Accept",
                  "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                  "encoding=compact-text;q=0.7,text/plain;version=0.0.4;q=0.3"}},
                ""});
  ASSERT_TRUE(proto.ok()) << proto.error().message;
  EXPECT_EQ(proto->Header("Content-Type").value_or(""),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
  EXPECT_TRUE(proto->body.starts_with("name: \"quellroute_announced\" ")) << proto->body;
}

TEST(Metrics, ListenerThatCannotServeIsLoggedOnceAndTheApiRunsOn) {
  // Hold a loopback port so the daemon's metrics listener finds it in use.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose; getsockname then reads the port it bound, and listen keeps that
  // port occupied while the daemon starts.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(held, 1), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&sa), &len), 0);

  Daemon d("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  // Waiting for the metrics log line first makes sure the count below sees it.
  ASSERT_TRUE(d.proc().WaitForStderr("msg=metrics ")) << d.proc().Stderr();
  ASSERT_TRUE(d.ApiUp()) << d.proc().Stderr();
  EXPECT_EQ(d.Put(Desired({Rtbh("198.51.100.1/32")})), 200);

  // Every line about the metrics listener is counted: there must be exactly one, at ERROR level,
  // so the failure is reported once.
  int metrics_lines = 0;
  for (const std::string& line : d.proc().StderrLines()) {
    if (line.find(" msg=metrics ") == std::string::npos) continue;
    ++metrics_lines;
    EXPECT_NE(line.find(" level=ERROR msg=metrics err="), std::string::npos) << line;
  }
  EXPECT_EQ(metrics_lines, 1) << d.proc().Stderr();
  // The daemon must still exit with 0 despite the failed listener; after this the destructor finds
  // it stopped and does nothing.
  d.proc().Signal(SIGTERM);
  EXPECT_EQ(d.proc().Wait(), 0);
  // The held port is released only after the daemon has stopped.
  close(held);
}

TEST(Metrics, PromtoolAcceptsTheExposition) {
  if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  Daemon d;
  ASSERT_TRUE(d.ApiUp()) << d.proc().Stderr();
  ASSERT_EQ(d.Put(Desired({Rtbh("198.51.100.1/32"), kFlowspec})), 200);
  // A 502 apply makes the scraped text include a nonzero error counter along with the gauges.
  ASSERT_EQ(d.Put(Desired({Rtbh("198.51.100.1/32", R"(["bad"])")})), 502);
  std::string text = d.ScrapeText();
  ASSERT_NE(text.find("quellroute_announced"), std::string::npos) << text;

  testsupport::TempDir dir;
  std::string in = dir.Write("scrape.txt", text);
  std::string out = dir.path() + "/promtool.out";
  // std::system returns the shell's status, which is 0 only when promtool accepts the input; its
  // output goes to a file for the failure message.
  int rc = std::system(("/usr/bin/promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << testsupport::ReadFile(out) << "\n" << text;
}

}  // namespace
