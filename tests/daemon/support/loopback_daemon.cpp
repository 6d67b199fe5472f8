/*
 * Runs the daemon under test on loopback from a generated configuration and gives tests a handle
 * on it. The constructor picks the ports, writes the YAML into a private TempDir and starts a
 * Process. Up, Put, Get and Neighbour then talk to that process over the API and BGP ports, and
 * Restart replaces the process while keeping the file and the ports. Because dir_ is declared
 * before proc_, the process is stopped before its configuration directory is removed.
 */
#include "daemon/support/loopback_daemon.hpp"

#include <signal.h>

#include <fstream>
#include <thread>

namespace testsupport {

// Every rule gets the id "f" and its own port, so FlowSet(53, 3) yields ports 53, 54 and 55; a
// count of 0 gives {"announcements":[]}.
std::string FlowSet(int first, int count) {
  std::string body = R"({"announcements":[)";
  for (int i = 0; i < count; ++i) {
    body += (i ? "," : "");
    body += R"({"id":"f","kind":"flowspec","match":{"dst_prefix":"203.0.113.0/24","proto":17,)"
            R"("dst_port":)" +
            std::to_string(first + i) + R"(},"action":{"discard":true}})";
  }
  return body + "]}";
}

std::string DesiredSet(const std::vector<std::string>& entries) {
  std::string body = R"({"announcements":[)";
  for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
  return body + "]}";
}

// Only a line that starts with the key and a colon matches; stol skips the blanks after it and
// stops at " kB", so "VmRSS:   1234 kB" gives 1234.
long StatusKiB(int pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

using namespace std::chrono_literals;

namespace {
LoopbackConfigOptions Options(uint32_t as, std::vector<std::pair<std::string, uint32_t>> peers,
                              std::string extra_yaml) {
  LoopbackConfigOptions o;
  o.as = as;
  o.peers = std::move(peers);
  o.extra_yaml = std::move(extra_yaml);
  return o;
}
}  // namespace

LoopbackDaemon::LoopbackDaemon(uint32_t as, std::vector<std::pair<std::string, uint32_t>> peers,
                               std::string extra_yaml)
    : LoopbackDaemon(Options(as, std::move(peers), std::move(extra_yaml))) {}

// The BGP port must be free on every address because its listener binds the wildcard; the API port
// only needs loopback. Both stay fixed for Restart.
LoopbackDaemon::LoopbackDaemon(LoopbackConfigOptions o)
    : bgp_port_(static_cast<uint16_t>(FreeTcpPort())), api_port_(FreeLoopbackPort()) {
  o.bgp_port = bgp_port_;
  o.api_listen = "127.0.0.1:" + std::to_string(api_port_);
  o.token = kToken;
  config_ = dir_.Write("divorarored.yaml", LoopbackConfig(o));
  proc_.emplace(std::vector<std::string>{DaemonBinary(), "-config", config_});
}

// Resetting first SIGKILLs and reaps an unreaped old process; the new Process writes fresh output
// files, so WaitForStderr sees only the new run.
void LoopbackDaemon::Restart() {
  proc_.reset();
  proc_.emplace(std::vector<std::string>{DaemonBinary(), "-config", config_});
}

LoopbackDaemon::~LoopbackDaemon() {
  if (proc_->Running()) {
    proc_->Signal(SIGTERM);
    (void)proc_->Wait();
  }
}

bool LoopbackDaemon::Up(bool api) {
  // The daemon's own line, written once every neighbour is added; the
  // speaker's line of the same message comes before the neighbours exist.
  if (!proc_->WaitForStderr("level=INFO msg=\"bgp started\"")) return false;
  if (!api) return true;
  // At most 200 polls of up to 1 s plus 50 ms each, stopping early once the process has exited.
  for (int i = 0; i < 200; ++i) {
    auto rsp = HttpDo("127.0.0.1", api_port_, {"GET", "/healthz", {}, ""}, 1s);
    if (rsp.ok() && rsp->status == 200) return true;
    if (!proc_->Running()) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

util::Result<HttpResponse> LoopbackDaemon::Put(const std::string& body,
                                               std::chrono::milliseconds timeout) {
  HttpRequest req{
      "PUT", "/v0/announcements", {{"Authorization", std::string("Bearer ") + kToken}}, body};
  return HttpDo("127.0.0.1", api_port_, req, timeout);
}

util::Result<HttpResponse> LoopbackDaemon::Get() {
  HttpRequest req{
      "GET", "/v0/announcements", {{"Authorization", std::string("Bearer ") + kToken}}, ""};
  return HttpDo("127.0.0.1", api_port_, req, 30s);
}

FakePeerOptions LoopbackDaemon::PeerOptions(const std::string& source, uint32_t as) const {
  FakePeerOptions o;
  o.source = source;
  o.port = bgp_port_;
  o.as = as;
  o.router_id =
      0x7f000000u | static_cast<uint32_t>(std::stoul(source.substr(source.rfind('.') + 1)));
  return o;
}

util::Result<FakePeer> LoopbackDaemon::Neighbour(const std::string& source, uint32_t as,
                                                 bool establish) {
  util::Result<FakePeer> last = util::Error{"not tried"};
  // 40 attempts 250 ms apart, each bounded by 5 s; on failure the last attempt's error is
  // returned.
  for (int i = 0; i < 40; ++i) {
    last = establish ? FakePeer::Establish(PeerOptions(source, as), 5s)
                     : FakePeer::Connect(PeerOptions(source, as), 5s);
    if (last.ok()) return last;
    std::this_thread::sleep_for(250ms);
  }
  return last;
}

}  // namespace testsupport
