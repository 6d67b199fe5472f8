#pragma once
// TCP-MD5 signatures (RFC 2385) on a socket: the key for one remote address.
// On a listening socket the key covers connections from that address (and is
// inherited by the accepted sockets); on a socket about to connect it signs
// the connection from its first SYN. An empty key removes the address's key.
#include <string_view>
#include <system_error>

#include "netaddr/netaddr.hpp"

namespace speaker {

std::error_code SetTcpMd5Key(int fd, const netaddr::Addr& remote, std::string_view key);

}  // namespace speaker
