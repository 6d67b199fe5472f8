#pragma once
// Inside the RIB (rib.hpp): the tables, the established neighbours and each
// neighbour's pending operations. rib.cpp makes the operations, rib_out.cpp
// turns them into messages through wire/ as the neighbour takes them.
#include <array>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "speaker/bestpath.hpp"
#include "speaker/export_route.hpp"
#include "speaker/rib.hpp"

namespace speaker {

struct LearnedRoute {
  uint64_t peer = 0;
  AttrRef attrs;
};

// The routes of one NLRI learned from neighbours. The own paths of a large
// PUT have none, so an unused list costs one pointer, not a vector.
class LearnedList {
 public:
  using iterator = std::vector<LearnedRoute>::iterator;
  using const_iterator = std::vector<LearnedRoute>::const_iterator;

  bool empty() const { return !v_; }
  iterator begin() { return v_ ? v_->begin() : iterator{}; }
  iterator end() { return v_ ? v_->end() : iterator{}; }
  const_iterator begin() const { return v_ ? v_->cbegin() : const_iterator{}; }
  const_iterator end() const { return v_ ? v_->cend() : const_iterator{}; }
  void push_back(LearnedRoute r) {
    if (!v_) v_ = std::make_unique<std::vector<LearnedRoute>>();
    v_->push_back(std::move(r));
  }
  // Erases one route; iterators are invalidated.
  void erase(iterator it) {
    v_->erase(it);
    if (v_->empty()) v_.reset();
  }

 private:
  std::unique_ptr<std::vector<LearnedRoute>> v_;  // null, or holding at least one
};

struct Dest {
  AttrRef own;
  LearnedList learned;
  bool empty() const { return !own && learned.empty(); }
};

// Keyed by the NLRI's wire octets, in their byte order: a cursor over the
// table is the first key it has not visited yet, whatever changes meanwhile.
using Table = std::map<std::string, Dest, std::less<>>;

struct Best {
  AttrRef attrs;
  uint64_t peer = 0;
  bool own = false;

  explicit operator bool() const { return static_cast<bool>(attrs); }
  bool Same(const Best& o) const { return attrs == o.attrs && own == o.own && peer == o.peer; }
};

// One operation waiting for a neighbour: some tens of octets.
struct PendingOp {
  enum class Kind : uint8_t { kAdvertise, kWithdraw, kTable, kEndOfRib };
  std::string key;  // the NLRI octets; empty for kTable
  AttrRef attrs;    // kAdvertise: what to send
  // Unicast withdrawals made by one event, with no advertisement between
  // them, share UPDATEs; the flowspec withdrawals among them go first.
  uint32_t segment = 0;
  RouteFamily family = RouteFamily::kIPv4Unicast;
  Kind kind = Kind::kAdvertise;
  bool sent = false;  // a flowspec withdrawal sent ahead of its segment's unicast ones
  bool own = false;   // kAdvertise: of an own path
};

// A walk over a family's table for a neighbour (its initial table or a
// ROUTE-REFRESH). Unicast routes with the same attributes are held until
// they fill one message, so they share UPDATEs as fully as they can.
struct TableCursor {
  struct Group {
    AttrRef attrs;
    std::vector<std::string> keys;
    size_t octets = 0;
    size_t own = 0;  // keys of own paths among `keys`
  };
  bool active = false;
  std::string next;  // the first key not visited yet
  std::unordered_map<AttrEntry*, size_t> group_of;
  std::vector<Group> groups;
  size_t held = 0;  // keys held in groups
};

// The unicast withdrawals of one segment being sent: first the flowspec
// withdrawals among them (`scan`), then the unicast ones packed.
struct SegmentState {
  bool active = false;
  size_t end = 0;   // ops of the segment at the front of the pending list
  size_t scan = 0;  // phase 1 position
};

struct Peer {
  PeerSession s;
  ExportKind kind;
  netaddr::Addr address;  // parsed from the configured text, for tie-breaks
  netaddr::Addr local;    // IPv4-mapped addresses as IPv4
  std::deque<PendingOp> pending;
  std::array<uint32_t, kRouteFamilies> tables_queued{};  // kTable ops waiting
  std::array<TableCursor, kRouteFamilies> cursor;
  SegmentState withdrawing;
  uint32_t segment = 0;     // current segment number (see PendingOp)
  bool woken = false;       // told there is output, not yet found it all taken
  bool leaving = false;     // its session ended; its routes are being removed
  bool overflowed = false;  // its pending list passed the bound; it gets nothing more
  uint64_t produced = 0, produced_seen = 0;  // Produce calls, for InputMayProceed
  uint64_t own_produced = 0;                 // advertisements of own paths put into messages
  std::chrono::steady_clock::time_point last_taken;  // when produced last moved

  bool Carries(RouteFamily f) const {
    return f == RouteFamily::kIPv4Unicast ? s.ipv4_unicast : s.ipv4_flowspec;
  }
  // Whether a walk over f's table still to come will carry `key`'s state.
  bool TableWillCover(RouteFamily f, std::string_view key) const {
    const auto i = static_cast<size_t>(f);
    if (tables_queued[i] > 0) return true;
    return cursor[i].active && key >= std::string_view(cursor[i].next);
  }
};

struct Rib::Impl {
  uint32_t local_as;
  uint32_t router_id;
  size_t max_pending;
  AttrPool pool;  // declared before the tables, which hold references into it
  std::array<Table, kRouteFamilies> tables;
  std::vector<Peer> peers;
  RouteAttrs scratch;  // reused to avoid allocating per call

  Impl(uint32_t as, uint32_t id, size_t max) : local_as(as), router_id(id), max_pending(max) {}

  Table& TableOf(RouteFamily f) { return tables[static_cast<size_t>(f)]; }
  Peer* FindPeer(uint64_t id);
  Best BestOf(const Dest& d);
  static bool Eligible(const Best& b, const Peer& p);

  // rib.cpp: what the events of Rib's interface share.
  Candidate CandidateOf(const Best& b);
  void Queue(Peer& p, PendingOp op);
  void QueueChange(Peer& p, RouteFamily f, const std::string& key, const Best& old,
                   const Best& now);
  void Changed(RouteFamily f, Table::iterator it, const Best& old);
  void Learn(RouteFamily f, const std::string& key, uint64_t peer, const AttrRef& attrs);
  void QueueTable(Peer& p, RouteFamily f);
  // Withdrawals of different events never share an UPDATE.
  void StartEvent() {
    for (Peer& p : peers) ++p.segment;
  }

  // rib_out.cpp: a neighbour's output.
  bool Produce(Peer& p, std::string& out, size_t budget);
  void WalkTable(Peer& p, RouteFamily f, std::string& out, size_t budget);
  void FlushGroups(Peer& p, TableCursor& c, std::string& out);
  void SendWithdrawalSegment(Peer& p, std::string& out, size_t budget);
  void SendOp(Peer& p, const PendingOp& op, std::string& out);
};

}  // namespace speaker
