#pragma once
// The daemon binary on free loopback ports (BGP listener and API) with a test
// token, plus what tests do with it: wait until it serves, PUT and GET the
// desired set, and connect fake neighbours to it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/http_client.hpp"
#include "daemon/support/process.hpp"
#include "util/result.hpp"

namespace testsupport {

// A desired set of `count` flowspec rules for 203.0.113.0/24, one per
// destination port from `first`.
std::string FlowSet(int first, int count);

// A PUT body {"announcements":[...]} of the given entries (JSON texts).
std::string DesiredSet(const std::vector<std::string>& entries);

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(int pid, const std::string& key);

class LoopbackDaemon {
 public:
  static constexpr const char* kToken = "test-token";

  // `peers`: neighbour address and AS; `extra_yaml` is appended to the
  // configuration (e.g. rails lines).
  LoopbackDaemon(uint32_t as, std::vector<std::pair<std::string, uint32_t>> peers,
                 std::string extra_yaml = "");
  // Any configuration; the ports, the API address and the token are filled in.
  explicit LoopbackDaemon(LoopbackConfigOptions o);
  ~LoopbackDaemon();  // SIGTERM and wait, when still running

  Process& proc() { return *proc_; }
  // Starts the binary again on the same configuration and ports, once the
  // process has ended (the caller signals it and waits).
  void Restart();
  uint16_t bgp_port() const { return bgp_port_; }
  uint16_t api_port() const { return api_port_; }
  // The configuration file the daemon was started with.
  const std::string& config_path() const { return config_; }

  // Waits (bounded) until the speaker has started and, with `api`, the API
  // answers /healthz.
  bool Up(bool api = true);

  util::Result<HttpResponse> Put(const std::string& body,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  util::Result<HttpResponse> Get();

  // A fake neighbour at `source` (127.0.0.x, its router ID 127.0.0.x too).
  FakePeerOptions PeerOptions(const std::string& source, uint32_t as) const;
  // Connects (and with `establish` completes the OPEN exchange), retrying for
  // a few seconds: a session the daemon's own connection attempt has just
  // moved out of ACTIVE turns incoming connections away until it is back.
  util::Result<FakePeer> Neighbour(const std::string& source, uint32_t as, bool establish = true);

 private:
  TempDir dir_;
  uint16_t bgp_port_, api_port_;
  std::string config_;
  std::optional<Process> proc_;
};

}  // namespace testsupport
