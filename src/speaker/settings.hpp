#pragma once
// Reading the global and neighbour settings handed to the speaker: the BGP
// identifier from the router ID text, the listen port, the neighbour address.
#include <cstdint>
#include <optional>
#include <string_view>

#include "netaddr/netaddr.hpp"
#include "util/result.hpp"

namespace speaker {

// The four-octet BGP Identifier (host order) for a router ID text: an IPv4
// address as is, an IPv4-mapped IPv6 address as its IPv4 address, any other
// IPv6 address as 0.0.0.0. Not an address, or an address with a zone: error.
util::Result<uint32_t> RouterIdentifier(std::string_view router_id);

// The port to listen on: none for a negative value, 179 for 0; above 65535 is
// an error.
util::Result<std::optional<uint16_t>> ListenPort(int32_t configured);

// The neighbour's address as a socket address. With no local address to bind
// to, an IPv6 zone must name an interface that has an IPv6 link-local address.
util::Result<netaddr::Addr> NeighborAddress(std::string_view address, bool has_local_address);

// Interface index for a zone text ("eth0" or a number); 0 when unknown.
uint32_t ZoneIndex(std::string_view zone);

}  // namespace speaker
