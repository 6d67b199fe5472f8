#pragma once
// OPEN message (RFC 4271 4.2) with capabilities (RFC 5492). Capabilities stay
// as raw {code, value} pairs in the order received or to be sent; typed views
// read the ones this speaker uses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speaker/wire/message.hpp"

namespace speaker::wire {

namespace cap {
constexpr uint8_t kMultiprotocol = 1;      // RFC 4760
constexpr uint8_t kRouteRefresh = 2;       // RFC 2918
constexpr uint8_t kExtendedNextHop = 5;    // RFC 8950
constexpr uint8_t kGracefulRestart = 64;   // RFC 4724
constexpr uint8_t kFourOctetAs = 65;       // RFC 6793
constexpr uint8_t kFqdn = 73;              // draft-walton-bgp-hostname-capability
constexpr uint8_t kSoftwareVersion = 75;   // draft-abraitis-bgp-version-capability
constexpr uint8_t kRouteRefreshOld = 128;  // pre-standard Cisco code point
}  // namespace cap

struct Capability {
  uint8_t code = 0;
  std::string value;
  friend bool operator==(const Capability&, const Capability&) = default;
};

struct Open {
  uint8_t version = 4;
  uint16_t my_as = 0;  // the 2-octet field; AS_TRANS for larger ASes
  uint16_t hold_time = 0;
  uint32_t bgp_id = 0;  // host order
  std::vector<Capability> capabilities;
  friend bool operator==(const Open&, const Open&) = default;
};

struct Family {
  uint16_t afi = 0;
  uint8_t safi = 0;
  friend bool operator==(const Family&, const Family&) = default;
};

struct ExtendedNextHopTuple {
  uint16_t nlri_afi = 0;
  uint16_t nlri_safi = 0;
  uint16_t next_hop_afi = 0;
  friend bool operator==(const ExtendedNextHopTuple&, const ExtendedNextHopTuple&) = default;
};

// Capability builders.
Capability MultiprotocolCapability(Family f);
Capability RouteRefreshCapability();
Capability FourOctetAsCapability(uint32_t as);
// Host name cut to 64 octets, domain name too.
Capability FqdnCapability(std::string_view host, std::string_view domain = {});
// Text cut to 64 octets.
Capability SoftwareVersionCapability(std::string_view text);
Capability ExtendedNextHopCapability(const std::vector<ExtendedNextHopTuple>& tuples);

// Graceful Restart (RFC 4724 3): Restart Flags (the Restart State bit, 0x8)
// and the 12-bit Restart Time in two octets, then per family AFI, SAFI and
// its flags (the Forwarding State bit, 0x80).
struct GracefulRestart {
  bool restart_state = false;
  uint16_t restart_time = 0;  // seconds, at most 4095
  std::vector<Family> families;
  bool forwarding_state = false;  // for every family listed
};
Capability GracefulRestartCapability(const GracefulRestart& gr);

// Typed views over an OPEN's capabilities. Malformed values are ignored.
std::vector<Family> MultiprotocolFamilies(const Open& o);
bool HasMultiprotocol(const Open& o);
std::optional<uint32_t> FourOctetAs(const Open& o);
bool HasRouteRefresh(const Open& o);  // code 2 or 128
std::optional<std::string> FqdnHostName(const Open& o);
std::optional<std::string> SoftwareVersion(const Open& o);
std::vector<ExtendedNextHopTuple> ExtendedNextHops(const Open& o);
// The neighbour's AS: the 4-octet capability when present, else My AS.
uint32_t PeerAs(const Open& o);

// The daemon's own OPEN: version 4, My AS (AS_TRANS above 65535), hold time,
// identifier and the capabilities 2, 73, [75 on iBGP], 1 (1/1), 1 (1/133),
// 65, 5 ((1,1,2), (1,133,2)) in that order, then 64 when graceful restart
// is on.
struct OwnOpenParams {
  uint32_t local_as = 0;
  uint32_t router_id = 0;  // host order
  uint16_t hold_time = 90;
  std::string host_name;
  bool ibgp = false;
  std::string software_version;  // sent on iBGP sessions only
  // Graceful Restart, for the two families, after the other capabilities;
  // none when absent.
  std::optional<GracefulRestart> graceful_restart;
};
Open BuildOwnOpen(const OwnOpenParams& p);

// The whole message, header included. All capabilities go into one
// Capabilities optional parameter (type 2) in the given order; none when the
// list is empty.
std::string EncodeOpen(const Open& o);

// Decodes an OPEN body (after the header). Accepts several optional
// parameters and several Capabilities parameters (their capabilities are
// concatenated in order). Errors (RFC 4271 6.2): parameters that overrun the
// message 2/0; a non-capability parameter 2/4; a version other than 4 is left
// to the session's checks, which run in a fixed order.
Parsed<Open> DecodeOpen(Bytes body);

}  // namespace speaker::wire
