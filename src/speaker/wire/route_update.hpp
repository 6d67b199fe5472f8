#pragma once
// UPDATE messages (RFC 4271 4.3, RFC 4760) put together from attributes
// already encoded for the neighbour's kind (route_attrs.hpp) and from encoded
// NLRI: a unicast prefix is its length octet and address octets, a flowspec
// NLRI its length field and components (RFC 8955 4). Every function appends
// whole messages, none longer than 4,096 octets, to `out`.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "netaddr/netaddr.hpp"
#include "speaker/wire/route_attrs.hpp"

namespace speaker::wire {

// Unicast prefixes sharing `enc`, as many per message as fit. The session's
// local address fills a next hop left to it. Returns false (and appends
// nothing for them) for prefixes that cannot fit even alone.
bool AppendUnicastAdvertisements(std::string& out, const EncodedAttrs& enc,
                                 const netaddr::Addr& local,
                                 std::span<const std::string_view> prefixes);
// How many of `prefixes`, from the first, one advertisement message holds
// (0 when the first cannot fit even alone).
size_t UnicastAdvertisementFits(const EncodedAttrs& enc,
                                std::span<const std::string_view> prefixes);
// The most NLRI octets one advertisement message with `enc` holds.
size_t UnicastNlriRoom(const EncodedAttrs& enc);
// Unicast prefixes in Withdrawn Routes, as many per message as fit (814 /32).
void AppendUnicastWithdrawals(std::string& out, std::span<const std::string_view> prefixes);
// How many of `prefixes`, from the first, one withdrawal message holds.
size_t UnicastWithdrawalFits(std::span<const std::string_view> prefixes);
// One flowspec rule in MP_REACH_NLRI (AFI 1, SAFI 133, no next hop). Returns
// false when the attributes and the rule do not fit one message.
bool AppendFlowSpecAdvertisement(std::string& out, const EncodedAttrs& enc, std::string_view nlri);
bool FlowSpecAdvertisementFits(const EncodedAttrs& enc, std::string_view nlri);
// One flowspec rule in MP_UNREACH_NLRI, the only attribute.
void AppendFlowSpecWithdrawal(std::string& out, std::string_view nlri);
// The End-of-RIB marker of a family (RFC 4724 2): for IPv4 unicast an UPDATE
// with no withdrawn routes, no attributes and no NLRI; for any other family an
// UPDATE whose only attribute is an empty MP_UNREACH_NLRI of that family.
void AppendEndOfRib(std::string& out, uint16_t afi, uint8_t safi);

// The most communities a unicast route can carry so that its UPDATE fits 4,096
// octets towards every kind of neighbour, also a 2-octet-AS one that needs
// AS_TRANS and AS4_PATH (own AS above 65535): 1,009 with an IPv4 next hop.
size_t MaxCommunities(bool ipv6_next_hop);

}  // namespace speaker::wire
