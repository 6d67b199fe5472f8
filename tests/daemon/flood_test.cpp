// Floods that cost the attacker little and could cost the daemon a lot: huge
// PUT bodies built to make the decoder allocate, an Accept header of a
// million entries on a scrape, and a stream of connections to the BGP port
// from addresses that are no neighbours. Each must leave the daemon's memory
// and log bounded, and still get its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpRequest;

// A field of /proc/<pid>/status in KiB (VmRSS now, VmHWM the peak so far).
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

constexpr size_t kBodyBytes = 18'000'000;

struct BodyCase {
  const char* name;
  std::string body;
  std::string want;  // the whole 400 message; empty: any 400
};

std::vector<BodyCase> BodyCases() {
  std::string objects = R"({"announcements":[{})";
  while (objects.size() < kBodyBytes - 3) objects += ",{}";
  objects += "]}";
  std::string zeros = "[0";
  while (zeros.size() < kBodyBytes - 1) zeros += ",0";
  zeros += "]";
  const std::string listed_zeros = R"({"announcements":)" + zeros + "}";
  const std::string ff(kBodyBytes - 2, '\xff');
  // The heaviest the decoder meets: every byte of a kept text is invalid
  // UTF-8, read as U+FFFD (three bytes each).
  const std::string ff_id = R"({"announcements":[{"id":")" + ff + R"("}]})";
  // Empty community texts: 3 bytes in the body, a text record each in memory.
  std::string communities = R"({"announcements":[{"communities":["")";
  while (communities.size() < kBodyBytes - 4) communities += R"(,"")";
  communities += "]}]}";
  return {
      {"objects", objects, "more than 1164 announcements exceed max_flowspec 1000 + max_rtbh 100"},
      {"zeros", zeros, "json: cannot unmarshal array into Go value of type api.desiredBody"},
      {"listed_zeros", listed_zeros,
       "json: cannot unmarshal number into Go struct field desiredBody.announcements of type "
       "announce.Announcement"},
      {"ff_string", "\"" + ff + "\"",
       "json: cannot unmarshal string into Go value of type api.desiredBody"},
      {"ff_id", ff_id, ""},
      {"communities", communities,
       "more than 1191936 communities exceed 1024 for each of 1164 announcements"},
  };
}

// Each body on a fresh daemon, so that its peak is its own.
TEST(Flood, HugeBodiesAreRefusedWithinBoundedMemory) {
  for (const BodyCase& c : BodyCases()) {
    SCOPED_TRACE(c.name);
    // A free port can be taken by another program before the daemon binds
    // it (on the wildcard address): then start it again on others.
    std::optional<testsupport::LoopbackDaemon> daemon;
    for (int attempt = 0; attempt < 3 && !daemon; ++attempt) {
      daemon.emplace(64500, std::vector<std::pair<std::string, uint32_t>>{{"127.0.0.2", 64501}});
      if (!daemon->Up()) daemon.reset();
    }
    ASSERT_TRUE(daemon.has_value());
    testsupport::LoopbackDaemon& d = *daemon;
    const pid_t pid = d.proc().pid();
    const long before = StatusKiB(pid, "VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    // The slowest case reads 54 MB of U+FFFD in an unoptimised build: allow
    // it more than the helper's usual 30 seconds.
    auto r = testsupport::HttpDo("127.0.0.1", d.api_port(),
                                 HttpRequest{"PUT",
                                             "/v0/announcements",
                                             {{"Authorization", std::string("Bearer ") + d.kToken}},
                                             c.body},
                                 120s);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    const long peak = StatusKiB(pid, "VmHWM");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 400);
    if (!c.want.empty()) {
      EXPECT_EQ(r->body, c.want + "\n");
    }
    std::cout << "body " << c.name << " (" << c.body.size() << " bytes): VmRSS before " << before
              << " KiB, VmHWM after " << peak << " KiB, growth " << (peak - before) / 1024
              << " MiB, answered in " << ms << " ms\n";
    EXPECT_LT(peak - before, 256 * 1024) << "KiB of growth";
    // Still serving.
    auto ok = d.Put(R"({"announcements":[]})");
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
  }
}

TEST(Flood, AMillionEntryAcceptHeaderCostsLittle) {
  testsupport::TempDir dir;
  uint16_t metrics_port = 0;
  std::optional<testsupport::Process> proc;
  for (int attempt = 0; attempt < 3 && !proc; ++attempt) {  // as above: ports may be taken
    testsupport::LoopbackConfigOptions o;
    metrics_port = testsupport::FreeLoopbackPort();
    o.metrics_listen = "127.0.0.1:" + std::to_string(metrics_port);
    proc.emplace(std::vector<std::string>{testsupport::DaemonBinary(), "-config",
                                          dir.Write("c.yaml", testsupport::LoopbackConfig(o))});
    if (!testsupport::WaitForTcpPort(metrics_port, 5s) || !proc->Running()) proc.reset();
  }
  ASSERT_TRUE(proc.has_value());
  testsupport::Process& d = *proc;

  std::string accept = "*";
  while (accept.size() < (1u << 20) - 2) accept += ",*";
  // After the junk, an entry that would choose the protocol-buffer form if
  // it were read: it lies far beyond the entries looked at.
  accept +=
      ",application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited";
  const long before = StatusKiB(d.pid(), "VmRSS");
  for (int i = 0; i < 8; ++i) {
    auto r = testsupport::HttpDo("127.0.0.1", metrics_port,
                                 HttpRequest{"GET", "/metrics", {{"Accept", accept}}, ""});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Type").value_or(""), "text/plain; version=0.0.4; charset=utf-8");
  }
  const long peak = StatusKiB(d.pid(), "VmHWM");
  std::cout << "1 MiB Accept x8: VmRSS before " << before << " KiB, VmHWM after " << peak
            << " KiB\n";
  EXPECT_LT(peak - before, 16 * 1024) << "KiB of growth";
}

// One TCP connection from `source` to 127.0.0.1:port, closed at once.
bool ConnectFrom(const std::string& source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

TEST(Flood, ConnectionsFromUnknownSourcesAreSummarised) {
  // 20 addresses that are no neighbours, 8 tracked, summaries every second.
  // A free port can be taken by another program before the daemon binds it
  // (on the wildcard address): then try another.
  testsupport::TempDir dir;
  testsupport::LoopbackConfigOptions o;
  std::optional<testsupport::Process> proc;
  for (int attempt = 0; attempt < 3 && !proc; ++attempt) {
    o.bgp_port = testsupport::FreeLoopbackPort();
    std::string yaml = testsupport::LoopbackConfig(o);
    yaml.insert(yaml.find("  peers:"),
                "  unknown_source_log_interval: 1\n  unknown_source_log_sources: 8\n");
    proc.emplace(std::vector<std::string>{testsupport::DaemonBinary(), "-config",
                                          dir.Write("c.yaml", yaml)});
    // Not by connecting: that would be one more unknown source.
    if (!proc->WaitForStderr("msg=\"speaker started\"")) proc.reset();
  }
  ASSERT_TRUE(proc.has_value());
  testsupport::Process& d = *proc;

  constexpr int kConnections = 2000;
  int made = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    if (ConnectFrom("127.0.0." + std::to_string(10 + i % 20), static_cast<uint16_t>(o.bgp_port))) {
      ++made;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_GT(made, kConnections / 2);

  // Every connection ends up either in a line of its own or in a count; wait
  // (bounded) for the last counts to be written.
  const std::regex first(R"(msg="closed connection from unknown source")");
  const std::regex count(
      R"re(msg="closed connections from (unknown source|untracked unknown sources)" connections=(\d+))re");
  size_t firsts = 0, summaries = 0;
  long counted = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    firsts = summaries = 0;
    counted = 0;
    for (const std::string& line : d.StderrLines()) {
      std::smatch m;
      if (std::regex_search(line, first)) ++firsts;
      if (std::regex_search(line, m, count)) {
        ++summaries;
        counted += std::stol(m[2]);
      }
    }
    if (static_cast<long>(firsts) + counted >= made) break;
  }
  std::cout << made << " connections from 20 unknown sources in " << seconds << " s: " << firsts
            << " first lines, " << summaries << " summary lines\n";
  EXPECT_EQ(static_cast<long>(firsts) + counted, made);
  EXPECT_GE(firsts, 8u);
  // Per second at most 8 first lines, 8 source counts and one shared count.
  const size_t intervals = static_cast<size_t>(seconds) + 3;
  EXPECT_LE(firsts + summaries, 17u * intervals);
}

}  // namespace
