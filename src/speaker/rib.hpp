#pragma once
// The speaker's routing table as a pure step. Events go in: an own path added
// or withdrawn, an UPDATE received from a neighbour (its body inside the
// call), a neighbour coming up or going down, a ROUTE-REFRESH. What comes out
// is, per neighbour, an ordered list of pending operations: a key and a
// reference to interned attributes, or a withdrawal, or the whole table of a
// family (a cursor over the table, walked as the neighbour takes it). Nothing
// here writes to a socket: each neighbour's writer pulls its next messages
// with Produce as its socket takes them. Runs on the serving-loop thread
// only, so it takes no locks.
#include <chrono>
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
  bool end_of_rib = false;      // End-of-RIB after each family's initial table
  netaddr::Addr local_address;  // local end of the TCP connection
  uint32_t peer_router_id = 0;  // the neighbour's BGP Identifier (host order); tie-breaker
  // Told once when the neighbour has output waiting after having had none;
  // it then pulls with Produce. Must not call into the RIB (post instead).
  std::function<void()> wake;
  // Told once when the neighbour's pending list passed the bound; its pending
  // operations are dropped and it gets no more. Must not call into the RIB.
  std::function<void()> overflow;
};

// The bound on pending operations per neighbour when none is configured.
inline constexpr size_t kDefaultMaxPending = 1'000'000;

class Rib {
 public:
  Rib(uint32_t local_as, uint32_t router_id, size_t max_pending = kDefaultMaxPending);
  ~Rib();

  // Own paths. AddPath replaces the held path of the same NLRI (sending nothing
  // when the attributes are identical); DeletePath of an unknown NLRI succeeds
  // and sends nothing. Errors: "invalid nexthop address: %s", malformed paths.
  util::Status AddPath(const Path& p);
  util::Status DeletePath(const Path& p);

  // A session reached ESTABLISHED: it is to get every best route of its families.
  void PeerUp(const PeerSession& s);
  // A session left ESTABLISHED: drop its routes and its pending output,
  // withdraw its routes from the others.
  void PeerDown(uint64_t id);
  // An UPDATE body (after the 19-octet header). A value means: send this
  // NOTIFICATION and reset the session.
  std::optional<wire::Notification> OnUpdate(uint64_t id, std::span<const uint8_t> body);
  // ROUTE-REFRESH for a family of the session.
  void OnRouteRefresh(uint64_t id, uint16_t afi, uint8_t safi);
  // Forget everything (the speaker stopped).
  void Clear();

  // Appends the neighbour's next UPDATE messages to `out`, in the order their
  // operations were made, until `out` holds at least `budget` octets or
  // nothing is left. False when nothing is left (the neighbour is told with
  // wake when there is output again). With `own_paths`, the advertisements
  // of own paths among the appended messages are added to it.
  bool Produce(uint64_t id, std::string& out, size_t budget, uint64_t* own_paths = nullptr);
  // Operations waiting for the neighbour (0 for an unknown one).
  size_t Pending(uint64_t id) const;
  // False while a neighbour that is taking its output has more than
  // `high_water` operations waiting: readers of other neighbours' UPDATEs
  // then wait, so the table does not outrun a neighbour that reads. A
  // neighbour that has taken nothing for `stall` (by the caller's clock,
  // `now`) does not hold readers: it is left to its bound.
  bool InputMayProceed(size_t high_water, std::chrono::steady_clock::time_point now,
                       std::chrono::steady_clock::duration stall);

  // Distinct attribute sets held (routes sharing attributes share one).
  size_t InternedAttributeSets() const;
  // Entries of the table of a family (0 unicast, 1 flowspec).
  size_t TableSize(size_t family) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace speaker
