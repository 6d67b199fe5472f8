#pragma once
// Routes learned from a neighbour, from a decoded UPDATE into the RIB's form.
#include <string>

#include "speaker/export_route.hpp"
#include "speaker/wire/update.hpp"

namespace speaker {

struct LearnedSession {
  bool ibgp = false;
  bool four_octet_as = true;
};

// The attributes the routes of `u` share, without a next hop. A 2-octet
// session's AS_PATH is merged with AS4_PATH (RFC 6793 4.2.3), likewise
// AGGREGATOR with AS4_AGGREGATOR; unknown optional transitive attributes are
// kept with the Partial bit set and unknown non-transitive ones dropped.
void LearnedAttrs(const wire::DecodedUpdate& u, LearnedSession s, RouteAttrs& out);

// The next hop of MP_REACH_NLRI octets: 4 octets IPv4, 16 or 32 (global and
// link-local, RFC 2545) IPv6 whose global address is used. False otherwise.
bool MpNextHop(const std::string& octets, netaddr::Addr& out);

}  // namespace speaker
