/*
 * Turns configured text and numbers into the values the speaker uses: a host-order BGP identifier,
 * an optional listen port, an interface index for an IPv6 zone and a checked neighbour address.
 * NeighborAddress builds on ZoneIndex and on HasLinkLocal, which reads the system's interface
 * address list, to reject a zoned neighbour whose interface has no IPv6 link-local address when no
 * local address is given to bind to.
 */
#include "speaker/settings.hpp"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <string>

namespace speaker {

util::Result<uint32_t> RouterIdentifier(std::string_view router_id) {
  auto a = netaddr::ParseAddr(router_id);
  if (!a.ok()) return a.error().Wrap(fmt::format("invalid router id {}", router_id));
  if (!a->zone.empty()) {
    return util::Error{fmt::format("invalid router id {}: address has a zone", router_id)};
  }
  if (a->Is4()) return a->V4();
  if (a->Is4In6()) return a->Unmap().V4();
  return uint32_t{0};
}

util::Result<std::optional<uint16_t>> ListenPort(int32_t configured) {
  if (configured < 0) return std::optional<uint16_t>{};
  if (configured == 0) return std::optional<uint16_t>{179};
  if (configured > 65535) {
    return util::Error{fmt::format("invalid listen port {}: above 65535", configured)};
  }
  return std::optional<uint16_t>{static_cast<uint16_t>(configured)};
}

uint32_t ZoneIndex(std::string_view zone) {
  if (zone.empty()) return 0;
  const std::string z(zone);
  // A zone is tried as an interface name first; only when no interface has that name is it read as
  // a number, so "2" becomes index 2 unless an interface is named "2".
  if (uint32_t idx = if_nametoindex(z.c_str()); idx != 0) return idx;
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), n);
  // The whole text must be digits that fit in 32 bits: "2x" stops early and an overflow sets ec,
  // and both give 0.
  if (ec == std::errc() && p == z.data() + z.size()) return n;
  return 0;
}

namespace {

bool HasLinkLocal(uint32_t ifindex) {
  ifaddrs* list = nullptr;
  // When the list can't be read, the interface counts as having no link-local address, so
  // NeighborAddress returns an error.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
    // Entries are matched by name, turned into an index per entry; the loop stops at the first
    // link-local IPv6 address found.
    if (if_nametoindex(i->ifa_name) != ifindex) continue;
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    found = IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

util::Result<netaddr::Addr> NeighborAddress(std::string_view address, bool has_local_address) {
  auto a = netaddr::ParseAddr(address);
  if (!a.ok()) return a.error();
  // A zone is only checked when there is no local address.
  if (a->zone.empty() || has_local_address) return a;
  const uint32_t idx = ZoneIndex(a->zone);
  if (idx == 0) return util::Error{fmt::format("no interface named {}", a->zone)};
  if (!HasLinkLocal(idx)) {
    return util::Error{fmt::format("no IPv6 link-local address on interface {}", a->zone)};
  }
  return a;
}

}  // namespace speaker
