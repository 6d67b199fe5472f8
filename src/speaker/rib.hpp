#pragma once
// The speaker's routing table: locally originated paths (one per NLRI and
// family), paths learned from each neighbour, best-path selection and the
// per-neighbour export (Adj-RIB-Out). Runs on the serving-loop thread only, so
// it takes no locks. Sessions report to it; it hands encoded UPDATE messages
// back to sessions through PeerSession::send.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "netaddr/netaddr.hpp"
#include "speaker/path.hpp"
#include "util/result.hpp"

namespace speaker {

namespace wire {
struct Notification;
}

// What the RIB knows of one established session.
struct PeerSession {
  uint64_t id = 0;        // unique per neighbour for the life of the speaker
  std::string address;    // the neighbour's address text as configured
  uint32_t local_as = 0;  // own AS
  uint32_t peer_as = 0;
  bool ibgp = false;
  bool four_octet_as = false;  // both sides announced 4-octet AS support
  bool ipv4_unicast = false;   // family negotiated by both sides
  bool ipv4_flowspec = false;
  bool route_refresh = false;   // the neighbour announced Route Refresh
  netaddr::Addr local_address;  // local end of the TCP connection
  uint32_t peer_router_id = 0;  // the neighbour's BGP Identifier (host order); tie-breaker
  // Queues whole encoded BGP messages (one or more, concatenated) for sending.
  std::function<void(std::string&& bytes)> send;
};

class Rib {
 public:
  Rib(uint32_t local_as, uint32_t router_id);
  ~Rib();

  // Own paths. AddPath replaces the held path of the same NLRI (sending nothing
  // when the attributes are identical); DeletePath of an unknown NLRI succeeds
  // and sends nothing. Errors: "invalid nexthop address: %s", malformed paths.
  util::Status AddPath(const Path& p);
  util::Status DeletePath(const Path& p);

  // A session reached ESTABLISHED: send it every best route of its families.
  void PeerUp(const PeerSession& s);
  // A session left ESTABLISHED: drop its routes, withdraw them from others.
  void PeerDown(uint64_t id);
  // An UPDATE body (after the 19-octet header). A value means: send this
  // NOTIFICATION and reset the session.
  std::optional<wire::Notification> OnUpdate(uint64_t id, std::span<const uint8_t> body);
  // ROUTE-REFRESH for a family of the session.
  void OnRouteRefresh(uint64_t id, uint16_t afi, uint8_t safi);
  // Forget everything (the speaker stopped).
  void Clear();

  // Distinct attribute sets held (routes sharing attributes share one).
  size_t InternedAttributeSets() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace speaker
