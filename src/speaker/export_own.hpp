#pragma once
// Locally originated paths (the typed records of speaker/path.hpp) turned into
// the RIB's form: the family, the NLRI as it goes on the wire (which is also
// its key in the table) and the attributes.
#include <string>

#include "speaker/export_route.hpp"
#include "speaker/path.hpp"
#include "util/result.hpp"

namespace speaker {

struct OwnNlri {
  RouteFamily family = RouteFamily::kIPv4Unicast;
  std::string nlri;  // unicast: length octet and address octets; flowspec: RFC 8955 4
};

// The family and encoded NLRI of a path: host bits beyond a prefix length are
// cleared, numeric values take the shortest length code for their value.
util::Result<OwnNlri> NlriOf(const Path& p);

// Fills `attrs` (cleared first) from the path's attribute records. Errors:
// "invalid nexthop address: %s" with the text as given; a unicast path
// without NEXT_HOP; more communities than fit one UPDATE.
util::Status AttrsOf(const Path& p, RouteFamily family, RouteAttrs& attrs);

}  // namespace speaker
