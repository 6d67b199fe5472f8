#include "config/config.hpp"

#include <fmt/format.h>

#include "config/read_file.hpp"
#include "netaddr/netaddr.hpp"

namespace config {

// A default replaces the zero value however it came about (absent, null, or
// written as 0, "" or []), so these settings cannot be configured as zero.
void Config::applyDefaults() {
  if (BGP.Port == 0) BGP.Port = 179;
  if (RTBH.NextHop.empty()) RTBH.NextHop = "192.0.2.1";
  if (RTBH.Communities.empty()) RTBH.Communities = {"65535:666"};
  if (Rails.MaxFlowspec == 0) Rails.MaxFlowspec = 1000;
  if (Rails.MaxRTBH == 0) Rails.MaxRTBH = 100;
  if (BGP.UnknownSourceLogInterval == 0) BGP.UnknownSourceLogInterval = 60;
  if (BGP.UnknownSourceLogSources == 0) BGP.UnknownSourceLogSources = 1024;
  if (MetricsAcceptEntries == 0) MetricsAcceptEntries = 64;
  for (const ListenerLimitKey& k : kListenerLimitKeys) {
    if (API.Limits.*k.field == 0) API.Limits.*k.field = k.api_default;
    if (MetricsLimits.*k.field == 0) MetricsLimits.*k.field = k.metrics_default;
  }
}

// The first failure, in a fixed order. Not checked here: local_address, port,
// metrics_listen, the form of api.listen (their listeners report it), the
// communities (parsed when a route is built) and the sign of the rails limits.
// The listener limits come last and must not be negative.
util::Status Config::validate() const {
  if (BGP.AS == 0) return util::Error{"bgp.as is required"};
  if (auto a = netaddr::ParseAddr(BGP.RouterID); !a) return a.error().Wrap("bgp.router_id");
  if (BGP.Peers.empty()) return util::Error{"bgp.peers must not be empty"};
  for (size_t i = 0; i < BGP.Peers.size(); ++i) {
    const Peer& p = BGP.Peers[i];
    if (auto a = netaddr::ParseAddr(p.Address); !a) {
      return a.error().Wrap(fmt::format("bgp.peers[{}].address", i));
    }
    if (p.AS == 0) return util::Error{fmt::format("bgp.peers[{}].as is required", i)};
    if (p.Password.size() > kMaxPasswordBytes) {
      return util::Error{
          fmt::format("bgp.peers[{}].password is longer than {} bytes (the TCP-MD5 limit)", i,
                      kMaxPasswordBytes)};
    }
  }
  // One day at most, so that the interval fits every clock's range.
  if (BGP.UnknownSourceLogInterval < 0 || BGP.UnknownSourceLogInterval > 86400) {
    return util::Error{"bgp.unknown_source_log_interval must be 1 to 86400 seconds"};
  }
  if (BGP.UnknownSourceLogSources < 0) {
    return util::Error{"bgp.unknown_source_log_sources must not be negative"};
  }
  if (BGP.RestartTime < 0 || BGP.RestartTime > kMaxRestartTime) {
    return util::Error{fmt::format(
        "bgp.graceful_restart.restart_time must be 0 (off) to {} seconds", kMaxRestartTime)};
  }
  if (API.Token.empty()) return util::Error{"api.token is required"};
  if (API.Listen.empty()) return util::Error{"api.listen is required"};
  // A year at most, so that the deadline fits every clock's range.
  if (API.DesiredTTL < 0 || API.DesiredTTL > kMaxDesiredTTL) {
    return util::Error{
        fmt::format("api.desired_ttl must be 0 (off) to {} seconds", kMaxDesiredTTL)};
  }
  if (Rails.AllowedDst.empty()) {
    return util::Error{
        "rails.allowed_dst must not be empty (the daemon refuses to announce without a scope)"};
  }
  for (size_t i = 0; i < Rails.AllowedDst.size(); ++i) {
    if (auto p = netaddr::ParsePrefix(Rails.AllowedDst[i]); !p) {
      return p.error().Wrap(fmt::format("rails.allowed_dst[{}]", i));
    }
  }
  for (size_t i = 0; i < Rails.NeverBlackhole.size(); ++i) {
    if (auto p = netaddr::ParsePrefix(Rails.NeverBlackhole[i]); !p) {
      return p.error().Wrap(fmt::format("rails.never_blackhole[{}]", i));
    }
  }
  if (auto a = netaddr::ParseAddr(RTBH.NextHop); !a) return a.error().Wrap("rtbh.next_hop");
  if (MetricsAcceptEntries < 0) return util::Error{"metrics_accept_entries must not be negative"};
  for (const ListenerLimitKey& k : kListenerLimitKeys) {
    if (API.Limits.*k.field < 0) {
      return util::Error{fmt::format("api.{} must not be negative", k.api_key)};
    }
    if (MetricsLimits.*k.field < 0) {
      return util::Error{fmt::format("{} must not be negative", k.metrics_key)};
    }
  }
  return util::Status::Ok();
}

util::Result<Config> Load(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data) return data.error();
  auto cfg = Decode(*data);
  if (!cfg) return cfg.error().Wrap("parse " + path);
  cfg->applyDefaults();
  if (auto st = cfg->validate(); !st) return st.error().Wrap(path);
  return cfg;
}

}  // namespace config
