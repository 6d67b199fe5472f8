#pragma once
// The YAML configuration file: records, Load, defaults and validation.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace config {

// The longest TCP-MD5 key the kernel takes (TCP_MD5SIG_MAXKEYLEN).
inline constexpr size_t kMaxPasswordBytes = 80;

// The longest dead-man time api.desired_ttl accepts: a year.
inline constexpr int64_t kMaxDesiredTTL = 366 * 86400;

// The longest graceful-restart time the capability can carry (12 bits).
inline constexpr int64_t kMaxRestartTime = 4095;

struct Peer {
  std::string Address;
  uint32_t AS = 0;
  // TCP-MD5 key (RFC 2385) of the sessions with this neighbour; empty: none.
  // Never logged or shown.
  std::string Password{};
};

struct BGPConfig {
  uint32_t AS = 0;
  std::string RouterID;
  std::string LocalAddress;
  int64_t Port = 0;
  std::vector<Peer> Peers;
  // Refused connections from unknown sources: the first per source is logged,
  // then a count per source every this many seconds (default 60), for at most
  // this many sources at once (default 1024; further ones share one count).
  int64_t UnknownSourceLogInterval = 0;
  int64_t UnknownSourceLogSources = 0;
  // Optional: UPDATE operations that may wait for one neighbour before its
  // session is ended with Cease 6/8; 0 leaves the speaker's default.
  uint32_t MaxPendingUpdates = 0;
  // Optional graceful restart (RFC 4724), bgp.graceful_restart.restart_time:
  // seconds the neighbours keep the daemon's routes while it restarts; 0
  // (absent) leaves graceful restart off.
  int64_t RestartTime = 0;
};

// What one HTTP listener allows its clients (times in seconds, sizes in
// octets). Zero takes the default; a negative value is refused.
struct ListenerLimits {
  int64_t HeaderTimeoutSeconds = 0;
  int64_t IdleTimeoutSeconds = 0;
  int64_t BodyTimeoutSeconds = 0;
  int64_t WriteTimeoutSeconds = 0;
  int64_t DrainTimeoutSeconds = 0;
  int64_t DrainBytes = 0;
  int64_t MaxConnections = 0;
  int64_t HeaderMemoryBytes = 0;
  int64_t ChunkOverheadBytes = 0;
};

// One row per limit: its key under `api`, its key beside `metrics_listen`,
// the field and the defaults of the two listeners.
struct ListenerLimitKey {
  std::string_view api_key;
  std::string_view metrics_key;
  int64_t ListenerLimits::*field;
  int64_t api_default;
  int64_t metrics_default;
};

inline constexpr std::array<ListenerLimitKey, 9> kListenerLimitKeys{{
    {"header_timeout_seconds", "metrics_header_timeout_seconds",
     &ListenerLimits::HeaderTimeoutSeconds, 10, 10},
    {"idle_timeout_seconds", "metrics_idle_timeout_seconds", &ListenerLimits::IdleTimeoutSeconds,
     120, 120},
    {"body_timeout_seconds", "metrics_body_timeout_seconds", &ListenerLimits::BodyTimeoutSeconds,
     30, 30},
    {"write_timeout_seconds", "metrics_write_timeout_seconds", &ListenerLimits::WriteTimeoutSeconds,
     30, 30},
    {"drain_timeout_seconds", "metrics_drain_timeout_seconds", &ListenerLimits::DrainTimeoutSeconds,
     2, 2},
    {"drain_bytes", "metrics_drain_bytes", &ListenerLimits::DrainBytes, 1 << 20, 1 << 20},
    {"max_connections", "metrics_max_connections", &ListenerLimits::MaxConnections, 512, 128},
    {"header_memory_bytes", "metrics_header_memory_bytes", &ListenerLimits::HeaderMemoryBytes,
     8 << 20, 8 << 20},
    {"chunk_overhead_bytes", "metrics_chunk_overhead_bytes", &ListenerLimits::ChunkOverheadBytes,
     64 << 10, 64 << 10},
}};

struct APIConfig {
  std::string Listen;
  std::string Token;
  // Optional dead-man timer, in seconds (0: off): a desired set not PUT again
  // within this time is withdrawn whole.
  int64_t DesiredTTL = 0;
  ListenerLimits Limits;
};

struct RTBHConfig {
  std::string NextHop;
  std::vector<std::string> Communities;
};

struct RailsConfig {
  std::vector<std::string> AllowedDst;
  std::vector<std::string> NeverBlackhole;
  int64_t MaxFlowspec = 0;
  int64_t MaxRTBH = 0;
};

struct Config {
  BGPConfig BGP;
  APIConfig API;
  std::string MetricsListen;
  // Entries of a scrape's Accept header that are looked at (default 64).
  int64_t MetricsAcceptEntries = 0;
  ListenerLimits MetricsLimits;  // the metrics_* limit keys
  RTBHConfig RTBH;
  RailsConfig Rails;
  // Optional: where the announced set is kept across restarts; empty: nowhere.
  std::string StateFile;

  void applyDefaults();
  util::Status validate() const;
};

// Reads, decodes, fills defaults and validates the file at `path`.
util::Result<Config> Load(const std::string& path);

// Decodes YAML text into a zero Config (no defaults, no validation). The error
// is the reader's message, e.g. "yaml: unmarshal errors:\n  line 3: ...".
util::Result<Config> Decode(std::string_view yaml);

}  // namespace config
