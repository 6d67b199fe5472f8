#pragma once
// The YAML configuration file: records, Load, defaults and validation.
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace config {

// The longest TCP-MD5 key the kernel takes (TCP_MD5SIG_MAXKEYLEN).
inline constexpr size_t kMaxPasswordBytes = 80;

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
};

struct APIConfig {
  std::string Listen;
  std::string Token;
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
