// Pre-encoded BGP messages for the replay tool: an OPEN, a KEEPALIVE, a Cease
// NOTIFICATION and one UPDATE per rule (RFC 4271, RFC 4760, RFC 8955,
// RFC 6793). Built independently of the daemon's own speaker so that the
// replay stays a floor that shares none of its costs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace replay {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { kFlowspec, kRtbh };

struct OpenParams {
  std::uint32_t local_as = 0;
  std::uint32_t router_id = 0;  // host order
  std::uint16_t hold_time = 90;
  // Also Route Refresh, FQDN (this host name) and Extended Next Hop, in the
  // order the daemon sends them: the router then sees the same capabilities
  // as from the daemon.
  bool daemon_capabilities = false;
  std::string host_name;
};

// OPEN with Multiprotocol IPv4 unicast, IPv4 flowspec and 4-octet AS.
Bytes EncodeOpen(const OpenParams& params);
Bytes EncodeKeepalive();
// NOTIFICATION Cease / Administrative Shutdown (RFC 4486).
Bytes EncodeCease();
// NOTIFICATION with a code, a subcode and two octets of data.
Bytes EncodeNotification(std::uint8_t code, std::uint8_t subcode, std::uint16_t data);

enum class Origin : std::uint8_t { kIgp = 0, kEgp = 1, kIncomplete = 2 };

struct UpdateParams {
  Kind kind = Kind::kFlowspec;
  std::uint32_t local_as = 0;
  std::uint32_t next_hop = 0;   // rtbh only, host order
  std::uint32_t community = 0;  // rtbh only, 0 = none
  Origin origin = Origin::kIgp;
};

// The /32 (host order) as one UPDATE: an rtbh host route in IPv4 unicast, or
// a flowspec rule "destination = address/32, discard" (traffic-rate 0).
void AppendUpdate(const UpdateParams& params, std::uint32_t address, Bytes& out);

// The withdrawal of what AppendUpdate announced, one UPDATE per route: the
// /32 in Withdrawn Routes, or the rule in MP_UNREACH_NLRI.
void AppendWithdraw(const UpdateParams& params, std::uint32_t address, Bytes& out);

// Human-readable name of a message type, for diagnostics.
std::string MessageTypeName(std::uint8_t type);

}  // namespace replay
