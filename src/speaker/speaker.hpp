#pragma once
// The embedded BGP speaker's management interface. All BGP work (sessions,
// timers, listening sockets, the RIB) lives on one serving-loop thread; every
// call below is posted to that loop and waits for its result, so management
// requests are handled one at a time in arrival order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speaker/path.hpp"
#include "util/result.hpp"

namespace speaker {

struct GlobalSettings {
  uint32_t as = 0;
  std::string router_id;    // text as configured
  int32_t listen_port = 0;  // <0: no listener; 0: 179
  // Refused connections from unknown sources: first one per source logged,
  // then a count per interval (see SourceLogLimiter).
  std::chrono::seconds unknown_source_log_interval{60};
  size_t unknown_source_log_sources = 1024;
  // Operations that may wait for one neighbour before its session is ended
  // with Cease 6/8 (out of resources); 0 means the default (1,000,000).
  size_t max_pending_updates = 0;
  // Graceful restart (RFC 4724): 0 leaves it off (no capability, no
  // End-of-RIB). Otherwise the seconds neighbours keep the routes while the
  // daemon restarts; `restarted` says the daemon came back with the set it
  // announced before (the Restart State and Forwarding State bits of the
  // first OPEN to each neighbour).
  uint16_t restart_time = 0;
  bool restarted = false;
};

struct Family {
  uint16_t afi = 0;
  uint8_t safi = 0;
  friend bool operator==(const Family&, const Family&) = default;
};

struct NeighborSettings {
  std::string address;  // text as configured
  uint32_t peer_as = 0;
  std::string local_address;  // empty: the system chooses
  std::vector<Family> families;
  std::string password{};  // TCP-MD5 key (RFC 2385); empty: none. Never logged.
};

// Session state numbers as reported by ListPeers.
enum class SessionState : int {
  kUnknown = 0,
  kIdle = 1,
  kConnect = 2,
  kActive = 3,
  kOpenSent = 4,
  kOpenConfirm = 5,
  kEstablished = 6,
};

// The name of a state number ("IDLE", "ESTABLISHED", ...); a number outside
// the table gives its decimal digits.
std::string SessionStateName(int state);

// One neighbour as ListNeighbours reports it.
struct NeighbourStatus {
  std::string address;  // text as configured
  uint32_t peer_as = 0;
  int state = 0;  // a SessionState number
  // When the session last changed state (or the neighbour was added).
  std::chrono::system_clock::time_point since;
  // The last NOTIFICATION sent or received or the last connection failure,
  // and when it happened; empty before the first.
  std::string last_error;
  std::chrono::system_clock::time_point last_error_time;
  // While ESTABLISHED: what the two OPENs agreed (hold time in seconds).
  std::optional<uint16_t> hold_time;
  std::vector<Family> families;
  // Of the session that is ESTABLISHED, or of the last one that was: messages
  // written to its socket and read from it while ESTABLISHED, and the
  // advertisements of own paths among those written. Zero before the first.
  uint64_t messages_sent = 0;
  uint64_t messages_received = 0;
  uint64_t own_paths_sent = 0;
  // Operations waiting for the neighbour (while ESTABLISHED).
  size_t pending = 0;
};

class Speaker {
 public:
  // Creates the speaker; opens nothing. Its own log lines go to standard error.
  Speaker();
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Starts the serving loop on a thread of its own (idempotent). Nothing else
  // works until this has been called. The loop runs until destruction.
  void Serve();

  util::Status StartBgp(const GlobalSettings& g);
  util::Status AddPeer(const NeighborSettings& n);
  // One callback per neighbour (address text, state number) from a snapshot,
  // made on the caller's thread; none once `stop` is requested.
  util::Status ListPeers(std::stop_token stop,
                         const std::function<void(std::string_view, int)>& cb);
  // Every neighbour, sorted by address, from one snapshot taken on the
  // serving loop.
  std::vector<NeighbourStatus> ListNeighbours();
  // Originate / withdraw one locally originated path. Errors include
  // "bgp server hasn't started yet" and "invalid nexthop address: %s".
  util::Status AddPath(const Path& p);
  util::Status DeletePath(const Path& p);
  // Several paths in order, exactly as if AddPath/DeletePath were called for
  // each in turn, but with one wait for the serving loop per batch instead of
  // one per path. One result per path.
  std::vector<util::Status> AddPaths(const std::vector<Path>& paths);
  std::vector<util::Status> DeletePaths(const std::vector<Path>& paths);
  // Removes every neighbour (Cease 6/3 to established sessions), closes the
  // listeners and forgets the global settings; returns when all sessions ended.
  // `graceful`: established sessions are closed without a Cease, so that
  // neighbours that negotiated graceful restart keep the routes.
  void StopBgp(bool graceful = false);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace speaker
