#pragma once
// The YAML configuration file: records, Load, defaults and validation.
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace config {

// The longest TCP-MD5 key the kernel takes (TCP_MD5SIG_MAXKEYLEN).
inline constexpr size_t kMaxPasswordBytes = 80;

// The longest dead-man time api.desired_ttl accepts: a year.
inline constexpr int64_t kMaxDesiredTTL = 366 * 86400;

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
};

struct APIConfig {
  std::string Listen;
  std::string Token;
  // Optional dead-man timer, in seconds (0: off): a desired set not PUT again
  // within this time is withdrawn whole.
  int64_t DesiredTTL = 0;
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
  RTBHConfig RTBH;
  RailsConfig Rails;

  void applyDefaults();
  util::Status validate() const;
};

// Reads, decodes, fills defaults and validates the file at `path`.
util::Result<Config> Load(const std::string& path);

// Decodes YAML text into a zero Config (no defaults, no validation). The error
// is the reader's message, e.g. "yaml: unmarshal errors:\n  line 3: ...".
util::Result<Config> Decode(std::string_view yaml);

}  // namespace config
