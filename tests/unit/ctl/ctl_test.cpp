// The client's pure parts: its command line, where its requests go (flags,
// environment, the daemon's configuration) and the tables it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ctl/options.hpp"
#include "ctl/render.hpp"
#include "ctl/run.hpp"

namespace ctl {
namespace {

// Each case gives the arguments and then either the expected usage error or the parsed command,
// file, json flag and timeout.
TEST(CtlArgs, CommandsOptionsAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error{};  // empty: parses
    std::string command{}, file{};
    bool json = false;
    int64_t timeout = kDefaultTimeoutSeconds;
  };
  // Options may come before or after the command, as --name=value or --name value. "--" ends the
  // options, so "-x.json" becomes the FILE. --token is refused in both forms, and the message
  // names the option without echoing the value it was given.
  const Case cases[] = {
      {{"status"}, "", "status", ""},
      {{"--json", "get"}, "", "get", "", true},
      {{"plan", "set.json", "--json"}, "", "plan", "set.json", true},
      {{"apply", "-", "--timeout=5"}, "", "apply", "-", false, 5},
      {{"--timeout", "7", "info"}, "", "info", "", false, 7},
      {{"apply", "--", "-x.json"}, "", "apply", "-x.json"},
      {{}, "no command given"},
      {{"stop"}, "unknown command \"stop\""},
      {{"plan"}, "plan needs a FILE"},
      {{"get", "x"}, "get: unexpected argument \"x\""},
      {{"--timeout", "0", "get"}, "--timeout wants whole seconds from 1 to 86400, not \"0\""},
      {{"get", "--url"}, "option --url needs a value"},
      {{"--json=1", "get"}, "option --json takes no value"},
      {{"--token", "t", "get"}, "unknown option --token"},
      {{"--token=secret", "get"}, "unknown option --token"},
  };
  for (const auto& c : cases) {
    auto o = ParseArgs(c.args);
    // Each failure is labelled with the expected error or command, so the failing row can be found
    // in the table.
    SCOPED_TRACE(c.error.empty() ? c.command : c.error);
    if (!c.error.empty()) {
      ASSERT_FALSE(o.ok());
      EXPECT_EQ(o.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o->command, c.command);
    EXPECT_EQ(o->file, c.file);
    EXPECT_EQ(o->json, c.json);
    // Without --timeout the value stays kDefaultTimeoutSeconds. Given values must be whole seconds
    // from 1 to 86400.
    EXPECT_EQ(o->timeout_seconds, c.timeout);
  }
}

TEST(CtlTarget, UrlsAndListenAddresses) {
  struct Case {
    std::string text;
    bool listen;
    std::string host;  // empty: an error
    uint16_t port = 0;
  };
  // URLs must use http and carry an explicit port. Bracketed IPv6 hosts lose their brackets, a
  // trailing slash is ignored, and a bare host:port is also taken. Listen addresses turn an empty
  // or wildcard host into the loopback address of the same family.
  const Case cases[] = {
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080},
      {"http://[::1]:8080/", false, "::1", 8080},
      {"localhost:9", false, "localhost", 9},
      {"https://127.0.0.1:8080", false, ""},
      {"http://127.0.0.1", false, ""},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {":8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:8080", true, "127.0.0.1", 8080},
      {"[::]:8080", true, "::1", 8080},
      {"127.0.0.1", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = c.listen ? EndpointFromListen(c.text) : EndpointFromUrl(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(e.ok());
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.error().message;
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
  }
}

// Each test gets a fresh temporary directory holding a small daemon configuration. Its listen
// address and token can be told apart from the values the tests pass in the environment.
class CtlConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the directory and overwrites the X's in place, so the template must be a
    // writable char array rather than a string literal.
    char tmpl[] = "/tmp/ctl_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/d.yaml";
    // The listen address is the IPv6 wildcard on port 8081, so a target taken from this file
    // should be ::1 port 8081.
    std::ofstream(path_) << "bgp:\n  as: 64500\n  router_id: 127.0.0.1\n  peers:\n"
                            "    - address: 127.0.0.2\n      as: 64501\n"
                            "api:\n  listen: \"[::]:8081\"\n  token: from-config\n"
                            "rtbh:\n  next_hop: 192.0.2.1\n"
                            "rails:\n  allowed_dst: [203.0.113.0/24]\n";
  }
  // The file is removed before the directory, because rmdir succeeds only on an empty directory.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Turns a map into the environment lookup ResolveTarget takes. The map is copied into the
  // lambda, so the lookup stays valid after the argument is gone.
  Env EnvOf(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  std::string dir_, path_;
};

// Flags before the environment before the configuration; the configuration
// is read only when something is missing.
TEST_F(CtlConfig, WhereRequestsGoAndWithWhichToken) {
  Options o;
  o.config_path = path_;
  // With no flags and an empty environment, both the endpoint and the token come from the
  // configuration.
  auto t = ResolveTarget(o, EnvOf({}));
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->endpoint.host, "::1");
  EXPECT_EQ(t->endpoint.port, 8081);
  EXPECT_EQ(t->token, "from-config");

  // A token in the environment overrides the configuration's token, while the endpoint still comes
  // from the file.
  t = ResolveTarget(o, EnvOf({{"DIVORARORED_TOKEN", "from-env"}}));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->token, "from-env");
  EXPECT_EQ(t->endpoint.port, 8081);

  // The url option beats the URL variable. The token still comes from the configuration, since
  // nothing else supplies one.
  o.url = "http://127.0.0.9:1";
  t = ResolveTarget(o, EnvOf({{"DIVORARORED_URL", "http://127.0.0.8:2"}}));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->endpoint.host, "127.0.0.9");
  EXPECT_EQ(t->token, "from-config");

  // Both from the environment: a configuration that cannot be read is not needed.
  Options none;
  // The configuration path points at a file that does not exist. The call still succeeds because
  // URL and token both come from the environment, so the file is never opened.
  none.config_path = dir_ + "/missing.yaml";
  t = ResolveTarget(none,
                    EnvOf({{"DIVORARORED_URL", "http://127.0.0.8:2"}, {"DIVORARORED_TOKEN", "e"}}));
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->endpoint.host, "127.0.0.8");
  // Now the URL is missing, so the file must be read. The failure names the file but must not
  // contain the token taken from the environment.
  t = ResolveTarget(none, EnvOf({{"DIVORARORED_TOKEN", "secret-token"}}));
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().message.find("missing.yaml: no such file or directory"), std::string::npos)
      << t.error().message;
  EXPECT_EQ(t.error().message.find("secret-token"), std::string::npos);
  // With no path option, the configuration path is taken from the environment.
  none.config_path.reset();
  t = ResolveTarget(none, EnvOf({{"DIVORARORED_CONFIG", path_}}));
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->token, "from-config");
}

TEST(CtlRender, NeighboursTable) {
  const std::string json =
      R"({"neighbours":[{"address":"127.0.0.2","as":64501,"state":"ESTABLISHED",)"
      R"("since":"2026-03-01T10:15:30Z","last_error":{"message":"notification received 6/2",)"
      R"("time":"2026-03-01T10:15:00Z"},"hold_time":90,"families":["ipv4-unicast","ipv4-flowspec"],)"
      R"("own_paths_sent":2,"pending":0,"messages_sent":3,"messages_received":1},)"
      R"({"address":"127.0.0.3","as":64502,"state":"ACTIVE","since":"2026-03-01T10:15:30Z",)"
      R"("last_error":null,"hold_time":null,"families":[],"own_paths_sent":0,"pending":0,)"
      R"("messages_sent":0,"messages_received":0}]})";
  auto t = RenderNeighbours(json);
  ASSERT_TRUE(t.ok()) << t.error().message;
  // Each column is padded to its widest cell plus two spaces, and the last column is not padded. A
  // null hold time, an empty family list and a null last_error print as "-". Families are
  // comma-joined, and a last error is followed by its time in parentheses.
  EXPECT_EQ(*t,
            "ADDRESS    AS     STATE        SINCE                 HOLD  FAMILIES                   "
            " OWN-SENT  PENDING  MSGS-OUT  MSGS-IN  LAST-ERROR\n"
            "127.0.0.2  64501  ESTABLISHED  2026-03-01T10:15:30Z  90    ipv4-unicast,ipv4-flowspec"
            "  2         0        3         1        notification received 6/2 "
            "(2026-03-01T10:15:00Z)\n"
            "127.0.0.3  64502  ACTIVE       2026-03-01T10:15:30Z  -     -                          "
            " 0         0        0         0        -\n");
  // Input must be an object with a neighbours member. A top-level array or an object without that
  // member is refused.
  EXPECT_FALSE(RenderNeighbours("[1]").ok());
  EXPECT_FALSE(RenderNeighbours(R"({"other":1})").ok());
}

// Texts from the daemon (IDs come from whoever PUT them) cannot reach the
// terminal as control sequences.
TEST(CtlRender, AnnouncementsPlanAndControlCharacters) {
  // The first ID carries an escape character. The second entry has no id at all, and peers is
  // null.
  const std::string get =
      R"({"announcements":[{"id":"a\u001b[2Jb","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24",)"
      R"("proto":17,"dst_port":53},"action":{"rate_limit_bps":1000000}},{"kind":"rtbh",)"
      R"("match":{"dst_prefix":"203.0.113.7/32"},"action":{},"communities":["65535:666","64500:1"]}],)"
      R"("peers":null})";
  auto t = RenderAnnouncements(get);
  ASSERT_TRUE(t.ok()) << t.error().message;
  // The escape character becomes '?'. A missing id or empty action or match prints "-", and
  // communities are comma-joined. A rate limit prints as "rate N bps", and a footer counts the
  // rows.
  EXPECT_EQ(
      *t,
      "KIND      DST             MATCH                 ACTION            COMMUNITIES        ID\n"
      "flowspec  203.0.113.0/24  proto=17 dst_port=53  rate 1000000 bps  -                  "
      "a?[2Jb\n"
      "rtbh      203.0.113.7/32  -                     -                 65535:666,64500:1  -\n"
      "2 announced\n");
  auto p = RenderPlan(
      R"({"added":1,"withdrawn":1,"add":[{"key":"rtbh|203.0.113.9/32|0|0|0|0|false|0|[]","id":"t-43"}],)"
      R"("withdraw":[{"key":"rtbh|203.0.113.7/32|0|0|0|0|false|0|[]","id":"t-42"}]})");
  ASSERT_TRUE(p.ok()) << p.error().message;
  // The header takes the added and withdrawn counts. Each add row starts with "+" and each
  // withdraw row with "-", followed by the key and then the id.
  EXPECT_EQ(*p,
            "would add 1, withdraw 1\n"
            "+  rtbh|203.0.113.9/32|0|0|0|0|false|0|[]  t-43\n"
            "-  rtbh|203.0.113.7/32|0|0|0|0|false|0|[]  t-42\n");
  // With the second argument true, the newline is kept while the tab and DEL are each replaced by
  // '?'.
  EXPECT_EQ(Printable("a\nb\tc\x7f", true), "a\nb?c?");
}

TEST(CtlRender, DaemonStatus) {
  auto t = RenderStatus(
      R"({"version":"0.1.0","started":"2026-03-01T10:15:30Z","last_apply":{"time":"2026-03-01T10:16:02Z",)"
      R"("cause":"desired_ttl","result":"error","added":0,"withdrawn":2,"error":"withdraw x: y"},)"
      R"("desired_ttl":60,"desired_ttl_left":null,"announced":{"flowspec":2,"rtbh":1}})");
  ASSERT_TRUE(t.ok()) << t.error().message;
  // A null desired_ttl_left prints as the "no set awaits renewal" note. The last_apply fields are
  // joined on one line, with the error after a semicolon.
  EXPECT_EQ(*t,
            "version      0.1.0\n"
            "started      2026-03-01T10:15:30Z\n"
            "last apply   2026-03-01T10:16:02Z by desired_ttl: error, added 0, withdrawn 2; "
            "withdraw x: y\n"
            "desired_ttl  60 s (no set awaits renewal)\n"
            "announced    flowspec 2, rtbh 1\n");
}

// Usage errors and unreachable daemons end with status 2, before or without
// any request.
TEST(CtlRun, UsageAndConnectionErrors) {
  // The URL points at loopback port 1, where the expected message is a refused connection. The
  // token is set so that no configuration file is needed.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "DIVORARORED_URL") return "http://127.0.0.1:1";
    if (std::string(name) == "DIVORARORED_TOKEN") return "secret-token";
    return std::nullopt;
  };
  std::istringstream in;
  std::ostringstream out, err;
  // An unknown command writes one error line, a blank line and then the usage text to err.
  EXPECT_EQ(ctl::Run({"frobnicate"}, env, in, out, err), kExitUsage);
  EXPECT_EQ(err.str().rfind("divorarored-ctl: unknown command \"frobnicate\"\n\nUsage: ", 0), 0u)
      << err.str();
  // err is emptied between runs, so each check sees only the output of its own call.
  err.str("");
  // An unreadable FILE is a usage error, reported before any connection is tried.
  EXPECT_EQ(ctl::Run({"apply", "/nonexistent/set.json"}, env, in, out, err), kExitUsage);
  EXPECT_EQ(err.str(), "divorarored-ctl: cannot read /nonexistent/set.json\n");
  err.str("");
  // A refused connection also ends with kExitUsage, and out stays empty because failures write
  // only to err.
  EXPECT_EQ(ctl::Run({"status"}, env, in, out, err), kExitUsage);
  EXPECT_EQ(err.str(), "divorarored-ctl: connect 127.0.0.1:1: Connection refused\n");
  EXPECT_EQ(out.str(), "");
  // --help exits with kExitOk and writes the usage to out, not err.
  EXPECT_EQ(ctl::Run({"--help"}, env, in, out, err), kExitOk);
  EXPECT_EQ(out.str().rfind("Usage: divorarored-ctl [options] COMMAND\n", 0), 0u);
}

}  // namespace
}  // namespace ctl
