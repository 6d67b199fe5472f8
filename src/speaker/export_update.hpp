#pragma once
// UPDATE messages (RFC 4271 4.3, RFC 4760) put together from an attribute
// set already encoded for the neighbour's kind and from encoded NLRI: a
// unicast prefix is its length octet and address octets, a flowspec NLRI its
// length field and components (RFC 8955 4). Every function appends whole
// messages, none longer than 4,096 octets, to `out`.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "netaddr/netaddr.hpp"
#include "speaker/export_route.hpp"

namespace speaker {

constexpr size_t kMaxUpdateLength = 4096;
// Marker, length, type, Withdrawn Routes Length, Total Path Attribute Length.
constexpr size_t kUpdateOverhead = 23;

// Unicast prefixes sharing `enc`, as many per message as fit. The session's
// local address fills a next hop left to it. Returns false (and appends
// nothing for them) for prefixes that cannot fit even alone.
bool AppendUnicastAdvertisements(std::string& out, const EncodedAttrs& enc,
                                 const netaddr::Addr& local,
                                 std::span<const std::string_view> prefixes);
// Unicast prefixes in Withdrawn Routes, as many per message as fit (814 /32).
void AppendUnicastWithdrawals(std::string& out, std::span<const std::string_view> prefixes);
// One flowspec rule in MP_REACH_NLRI (AFI 1, SAFI 133, no next hop). Returns
// false when the attributes and the rule do not fit one message.
bool AppendFlowSpecAdvertisement(std::string& out, const EncodedAttrs& enc, std::string_view nlri);
// One flowspec rule in MP_UNREACH_NLRI, the only attribute.
void AppendFlowSpecWithdrawal(std::string& out, std::string_view nlri);

}  // namespace speaker
