// divorarored-ctl against the running daemon: the address and token from the
// daemon's configuration or the environment, each command as a table and as
// the daemon's own JSON, and the exit status and message of each kind of
// failure (the token never among them).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::RunResult;

// Two announcements with ids ticket-42 (rtbh) and dns (flowspec, rate-limited to 1000000 bps);
// applied first, so get lists both and info counts flowspec 1, rtbh 1.
const std::string kSet =
    R"({"announcements":[{"id":"ticket-42","kind":"rtbh","match":{"dst_prefix":"203.0.113.7/32"}},)"
    R"({"id":"dns","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,"dst_port":53},)"
    R"("action":{"rate_limit_bps":1000000}}]})";
const std::string kNext =
    R"({"announcements":[{"id":"ticket-43","kind":"rtbh","match":{"dst_prefix":"203.0.113.9/32"}},)"
    R"({"id":"dns","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,"dst_port":53},)"
    R"("action":{"rate_limit_bps":1000000}}]})";

class CtlAgainstDaemon : public ::testing::Test {
 protected:
  // Clearing all three variables first means nothing from the calling shell or an earlier test can
  // pick the address, token or configuration the ctl uses.
  CtlAgainstDaemon() : d_(64500, {{"127.0.0.2", 64501}}, "  never_blackhole: [198.51.100.1/32]\n") {
    ::unsetenv("DIVORARORED_URL");
    ::unsetenv("DIVORARORED_TOKEN");
    ::unsetenv("DIVORARORED_CONFIG");
  }
  ~CtlAgainstDaemon() override {
    ::unsetenv("DIVORARORED_URL");
    ::unsetenv("DIVORARORED_TOKEN");
  }
  // Runs the ctl to completion with a 30-second limit and returns its exit status and both output
  // streams.
  RunResult Ctl(std::vector<std::string> args) { return testsupport::RunToEnd(CTL_BIN, args, 30s); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(d_.api_port()); }
  // Asks the daemon directly with the fixture's token, so that --json output can be compared byte
  // for byte with the daemon's own body; on failure the expectation fails and the empty result
  // cannot match either.
  std::string DaemonGet(const std::string& path) {
    auto r = testsupport::HttpDo(
        "127.0.0.1", d_.api_port(),
        {"GET",
         path,
         {{"Authorization", std::string("Bearer ") + testsupport::LoopbackDaemon::kToken}},
         ""},
        30s);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->body : "";
  }

  testsupport::LoopbackDaemon d_;
  testsupport::TempDir dir_;
};

TEST_F(CtlAgainstDaemon, CommandsFromTheConfigurationAndTheEnvironment) {
  ASSERT_TRUE(d_.Up()) << d_.proc().Stderr();
  const std::string set = dir_.Write("set.json", kSet);
  const std::string next = dir_.Write("next.json", kNext);
  // The --config= form is passed before the command here and after it in the status call below, so
  // both positions are exercised.
  const std::string cfg = "--config=" + d_.config_path();

  // The address and the token from the daemon's configuration.
  RunResult r = Ctl({cfg, "apply", set});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added 2, withdrawn 0\n");
  r = Ctl({"status", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind at position 0 checks that the output begins with the table header.
  EXPECT_EQ(r.out.rfind("ADDRESS    AS     STATE", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n127.0.0.2  64501  "), std::string::npos) << r.out;

  // From the environment; no configuration is read.
  ::setenv("DIVORARORED_URL", Url().c_str(), 1);
  ::setenv("DIVORARORED_TOKEN", testsupport::LoopbackDaemon::kToken, 1);
  ::setenv("DIVORARORED_CONFIG", "/nonexistent/divorarored.yaml", 1);
  // DIVORARORED_CONFIG points at a file that does not exist, so success proves the address and
  // token came from the other two variables.
  r = Ctl({"get"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "KIND      DST             MATCH                 ACTION            COMMUNITIES  ID\n"
            "flowspec  203.0.113.0/24  proto=17 dst_port=53  rate 1000000 bps  -            dns\n"
            "rtbh      203.0.113.7/32  -                     -                 -            "
            "ticket-42\n"
            "2 announced\n");
  // --json prints the daemon's own answer.
  for (const auto& [cmd, path] : {std::pair<std::string, std::string>{"get", "/v0/announcements"},
                                  {"status", "/v0/neighbours"}}) {
    r = Ctl({"--json", cmd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, DaemonGet(path)) << cmd;
  }
  // Since dns is unchanged, the plan shows only ticket-43 added and ticket-42 withdrawn, each as
  // the announcement's key followed by its id.
  r = Ctl({"plan", next});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "would add 1, withdraw 1\n"
            "+  rtbh|203.0.113.9/32|0|0|0|0|false|0|[]  ticket-43\n"
            "-  rtbh|203.0.113.7/32|0|0|0|0|false|0|[]  ticket-42\n");
  EXPECT_NE(DaemonGet("/v0/announcements").find("ticket-42"), std::string::npos)
      << "the plan changed the set";
  r = Ctl({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the start of each timestamp is checked, because the times differ from run to run.
  EXPECT_EQ(r.out.rfind("version     0.1.0\nstarted     20", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nlast apply  20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": ok, added 2, withdrawn 0\nannounced   flowspec 1, rtbh 1\n"),
            std::string::npos)
      << r.out;
  // --json is accepted after the file argument; the counts then come back as a compact JSON
  // object.
  r = Ctl({"apply", next, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"added\":1,\"withdrawn\":1}\n");
}

TEST_F(CtlAgainstDaemon, FailuresAndTheirExitStatus) {
  ASSERT_TRUE(d_.Up()) << d_.proc().Stderr();
  ::setenv("DIVORARORED_URL", Url().c_str(), 1);
  ::setenv("DIVORARORED_TOKEN", testsupport::LoopbackDaemon::kToken, 1);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string token;  // empty: the right one
    int status;
    std::string err;
  };
  const std::string rail =
      dir_.Write("rail.json",
                 R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"198.51.100.1/32"}}]})");
  const std::string bad_community = dir_.Write(
      "community.json",
      R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"203.0.113.8/32"},"communities":["x"]},)"
      R"({"kind":"rtbh","match":{"dst_prefix":"203.0.113.9/32"},"communities":["y"]}]})");
  // Status 1 is expected when the daemon answers with an error and 2 for an unknown command; the
  // refused-connection check after the loop also expects 2.
  const Case cases[] = {
      {"a rail broken",
       {"apply", rail},
       "",
       1,
       "divorarored-ctl: the daemon answered 400: announcements[0]: 198.51.100.1/32 is in "
       "never_blackhole\n"},
      {"the same in a plan",
       {"plan", rail},
       "",
       1,
       "divorarored-ctl: the daemon answered 400: announcements[0]: 198.51.100.1/32 is in "
       "never_blackhole\n"},
      {"an empty body from standard input",
       {"apply", "-"},
       "",
       1,
       "divorarored-ctl: the daemon answered 400: EOF\n"},
      {"two entries refused",
       {"apply", bad_community},
       "",
       1,
       "divorarored-ctl: the daemon answered 502:\nannounce "
       "rtbh|203.0.113.8/32|0|0|0|0|false|0|[x]: community \"x\": want ASN:VALUE\nannounce "
       "rtbh|203.0.113.9/32|0|0|0|0|false|0|[y]: community \"y\": want ASN:VALUE\n"},
      {"a wrong token",
       {"status"},
       "not-the-token",
       1,
       "divorarored-ctl: the daemon answered 401: unauthorized\n"},
      {"no such command", {"restart"}, "", 2, ""},
  };
  // The token is reset on every pass, so the wrong token from one case never carries over into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("DIVORARORED_TOKEN",
             c.token.empty() ? testsupport::LoopbackDaemon::kToken : c.token.c_str(), 1);
    RunResult r = Ctl(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    // Whichever token was sent, right or wrong, must never appear in the error output.
    EXPECT_EQ(r.err.find(c.token.empty() ? testsupport::LoopbackDaemon::kToken : c.token),
              std::string::npos);
  }

  // A daemon that is gone: a connection error.
  d_.proc().Signal(SIGTERM);
  // The daemon must exit cleanly with status 0 before the ctl is run, so that its API port is
  // closed and the connect is refused.
  ASSERT_EQ(d_.proc().Wait(15s), 0);
  RunResult r = Ctl({"get"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "divorarored-ctl: connect 127.0.0.1:" + std::to_string(d_.api_port()) +
                       ": Connection refused\n");
}

}  // namespace
