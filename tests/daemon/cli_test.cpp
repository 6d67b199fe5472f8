// The daemon binary from outside: command line, exit statuses, the config
// error line, a failed BGP start and the signal-driven shutdown.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::DaemonBinary;
using testsupport::RunToEnd;

std::string usage() {
  return "Usage of " + DaemonBinary() +
         ":\n"
         "  -config string\n"
         "    \tconfig file (default \"/etc/quellroute/divorarored.yaml\")\n"
         "  -version\n"
         "    \tprint version and exit\n";
}

// Lines of the daemon's own logger; the speaker writes lines of its own (with
// lower-case levels) to the same stream.
const std::regex kOwnLine(R"(^time=\S+ level=(INFO|ERROR) )");

std::vector<std::string> loggerLines(const std::string& err) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = err.substr(start, nl - start);
    if (std::regex_search(line, kOwnLine)) out.push_back(line);
  }
  return out;
}

// A socket listening on 127.0.0.1 at a port the system chose, held by the
// test so that the address is in use: the descriptor (-1 on failure) and port.
std::pair<int, int> holdLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(sa.sin_port)};
}

const std::regex kTime(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");

TEST(Cli, VersionReadsNoConfig) {
  const std::vector<std::vector<std::string>> cases = {
      {"-version"},
      {"--version", "-config", "/nonexistent/divorarored.yaml"},
      {"-config=/nonexistent", "-version=true"},
  };
  const std::regex line(
      R"(divorarored 0\.1\.0 \((\w+), (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ|[^)]*)\)\n)");
  for (const auto& args : cases) {
    auto r = RunToEnd(DaemonBinary(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, MalformedCommandLineAndHelp) {
  const struct {
    std::vector<std::string> args;
    std::string message;  // the line before the usage text; empty for help
    int status;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x", 2},
      {{"-config"}, "flag needs an argument: -config", 2},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error", 2},
      {{"---config", "/x"}, "bad flag syntax: ---config", 2},
      {{"-h"}, "", 0},
      {{"--help"}, "", 0},
  };
  for (const auto& c : cases) {
    auto r = RunToEnd(DaemonBinary(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message.empty() ? usage() : c.message + "\n" + usage());
  }
}

// A config that cannot be used ends the process with one ERROR line.
TEST(Cli, UnusableConfig) {
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/missing.yaml";
  const std::string empty = dir.Write("empty.yaml", "");
  const std::string badYaml = dir.Write("bad.yaml", "bgp: [unclosed\n");
  const std::string garbage = dir.Write("garbage.yaml", std::string("\x00\xff\xfe{{:\x01\x7f", 9));
  const struct {
    std::vector<std::string> args;
    std::string errPattern;  // ECMAScript regex over the err value inside its quotes
  } cases[] = {
      {{"-config", missing}, ".*" + missing + ".*"},
      {{"-config", empty}, empty + R"(: bgp\.as is required)"},
      {{"-config", badYaml}, "parse " + badYaml + ": yaml: .*"},
      {{"-config", garbage}, ".*" + garbage + ".*"},
      {{"-config", dir.path()}, ".*" + dir.path() + ".*"},
      // Leftover arguments are ignored; the default path is used.
      {{"extra", "-config", missing}, ".*/etc/quellroute/divorarored\\.yaml.*"},
  };
  for (const auto& c : cases) {
    auto r = RunToEnd(DaemonBinary(), c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "");
    auto lines = loggerLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.err, lines[0] + "\n");
    std::smatch m;
    const std::regex shape(R"re((time=\S+) level=ERROR msg=config err="(.*)")re");
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    EXPECT_TRUE(std::regex_match(m[1].str(), kTime)) << m[1];
    EXPECT_TRUE(std::regex_match(m[2].str(), std::regex(c.errPattern))) << m[2];
  }
}

// -check reports an unusable configuration with the very line start-up writes,
// and a usable one with one INFO line, without binding anything: the BGP and
// API ports are held by the test, so a daemon that tried to start would fail.
TEST(Cli, CheckConfiguration) {
  testsupport::TempDir dir;
  const struct {
    std::string name;
    std::string content;
  } bad[] = {
      {"empty.yaml", ""},
      {"bad.yaml", "bgp: [unclosed\n"},
      {"noscope.yaml",
       "bgp:\n  as: 1\n  router_id: 127.0.0.1\n  peers:\n  - {address: 127.0.0.2, "
       "as: 2}\napi: {listen: '127.0.0.1:1', token: t}\n"},
  };
  auto withoutTime = [](const std::string& err) {
    return std::regex_replace(err, std::regex(R"(^time=\S+ )"), "");
  };
  std::vector<std::string> paths = {dir.path() + "/missing.yaml"};
  for (const auto& b : bad) paths.push_back(dir.Write(b.name, b.content));
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto start = RunToEnd(DaemonBinary(), {"-config", path});
    auto check = RunToEnd(DaemonBinary(), {"-check", "-config", path});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "");
    ASSERT_EQ(loggerLines(check.err).size(), 1u) << check.err;
    EXPECT_NE(check.err.find(" level=ERROR msg=config err="), std::string::npos) << check.err;
    EXPECT_EQ(withoutTime(check.err), withoutTime(start.err));
  }

  const auto [bgpBusy, bgpPort] = holdLoopbackPort();
  const auto [apiBusy, apiPort] = holdLoopbackPort();
  ASSERT_GE(bgpBusy, 0);
  ASSERT_GE(apiBusy, 0);
  testsupport::LoopbackConfigOptions o;
  o.bgp_port = bgpPort;
  o.api_listen = "127.0.0.1:" + std::to_string(apiPort);
  const std::string good = dir.Write("good.yaml", testsupport::LoopbackConfig(o));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-check", "-config", good},
        std::vector<std::string>{"-config=" + good, "--check=true"}}) {
    auto r = RunToEnd(DaemonBinary(), args, 20s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto lines = loggerLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.err, lines[0] + "\n");  // not even the speaker wrote anything
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(R"(time=\S+ level=INFO msg="config ok" path=)" + good)))
        << lines[0];
  }
  ::close(bgpBusy);
  ::close(apiBusy);
}

TEST(Cli, BgpStartFailureExitsAtOnce) {
  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  o.bgp_port = 70000;  // no such port: the listener cannot open
  auto cfg = dir.Write("c.yaml", testsupport::LoopbackConfig(o));
  auto r = RunToEnd(DaemonBinary(), {"-config", cfg}, 20s);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  auto lines = loggerLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(time=\S+ level=ERROR msg="bgp start" err="start bgp: .*")")))
      << lines[0];
}

TEST(Cli, SignalShutsDownCleanly) {
  const struct {
    int sig;
    bool metrics;
  } cases[] = {{SIGTERM, false}, {SIGINT, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    testsupport::TempDir dir;
    testsupport::LoopbackConfigOptions o;
    o.as = 65535;
    const int metricsPort = testsupport::FreeTcpPort();
    if (c.metrics) o.metrics_listen = "127.0.0.1:" + std::to_string(metricsPort);
    auto cfg = dir.Write("c.yaml", testsupport::LoopbackConfig(o));
    testsupport::Process d({DaemonBinary(), "-config", cfg});
    ASSERT_TRUE(d.WaitForStderr("level=INFO msg=\"bgp started\"")) << d.Stderr();
    if (c.metrics) {
      EXPECT_TRUE(testsupport::WaitForTcpPort(metricsPort));
    }
    // Three signals back to back: the first cancels the context; the others
    // arrive while the signals are still caught and must change nothing (no
    // second shutdown, no death by signal).
    d.Signal(c.sig);
    d.Signal(SIGTERM);
    d.Signal(SIGINT);
    EXPECT_EQ(d.Wait(20s), 0) << d.Stderr();
    EXPECT_EQ(d.Stdout(), "");
    auto lines = loggerLines(d.Stderr());
    ASSERT_GE(lines.size(), 2u) << d.Stderr();
    EXPECT_TRUE(std::regex_match(
        lines.front(),
        std::regex(
            R"(time=\S+ level=INFO msg="bgp started" as=65535 router_id=127\.0\.0\.1 peers=1 version=0\.1\.0)")))
        << lines.front();
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex(R"(time=\S+ level=INFO msg="shutting down")")))
        << lines.back();
    int shuttingDown = 0;
    for (const auto& l : lines) {
      EXPECT_EQ(l.find("level=ERROR"), std::string::npos) << l;
      shuttingDown += l.find("msg=\"shutting down\"") != std::string::npos;
    }
    EXPECT_EQ(shuttingDown, 1);
  }
}

// A request whose body never completes keeps the shutdown waiting for its
// deadline; a signal sent in that time must neither kill the process nor start
// a second shutdown.
TEST(Cli, SignalDuringShutdownChangesNothing) {
  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  const int apiPort = testsupport::FreeTcpPort();
  o.api_listen = "127.0.0.1:" + std::to_string(apiPort);
  auto cfg = dir.Write("c.yaml", testsupport::LoopbackConfig(o));
  testsupport::Process d({DaemonBinary(), "-config", cfg});
  ASSERT_TRUE(d.WaitForStderr("level=INFO msg=\"api listening\"")) << d.Stderr();
  ASSERT_TRUE(testsupport::WaitForTcpPort(apiPort));

  int conn = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(conn, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(apiPort));
  ASSERT_EQ(::connect(conn, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const std::string partial =
      "PUT /v0/announcements HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer test-token\r\n"
      "Content-Length: 100\r\n\r\n{";
  ASSERT_EQ(::send(conn, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  std::this_thread::sleep_for(200ms);  // let the server start reading the body

  d.Signal(SIGTERM);
  ASSERT_TRUE(d.WaitForStderr("msg=\"shutting down\"")) << d.Stderr();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(d.Running()) << "shutdown did not wait for the request in progress";
  d.Signal(SIGTERM);
  d.Signal(SIGINT);
  EXPECT_EQ(d.Wait(20s), 0) << d.Stderr();
  ::close(conn);
  auto lines = loggerLines(d.Stderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(R"( level=INFO msg="shutting down")")) << d.Stderr();
}

// A listener that cannot serve stops the daemon as a signal would.
TEST(Cli, ApiListenerFailureShutsDown) {
  // Hold a listening socket so the API address is in use.
  const auto [busy, busyPort] = holdLoopbackPort();
  ASSERT_GE(busy, 0);
  const std::string inUse = "127.0.0.1:" + std::to_string(busyPort);

  for (const std::string& listen : {inUse, std::string("no-port-here")}) {
    SCOPED_TRACE(listen);
    testsupport::TempDir dir;
    testsupport::LoopbackConfigOptions o;
    o.api_listen = listen;
    auto cfg = dir.Write("c.yaml", testsupport::LoopbackConfig(o));
    testsupport::Process d({DaemonBinary(), "-config", cfg});
    EXPECT_EQ(d.Wait(20s), 0) << d.Stderr();
    auto lines = loggerLines(d.Stderr());
    ASSERT_GE(lines.size(), 3u) << d.Stderr();
    EXPECT_TRUE(
        std::regex_search(lines[lines.size() - 2], std::regex(R"( level=ERROR msg=api err=)")))
        << d.Stderr();
    EXPECT_TRUE(lines.back().ends_with(R"( level=INFO msg="shutting down")")) << d.Stderr();
  }
  ::close(busy);
}

}  // namespace
