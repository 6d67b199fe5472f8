#pragma once
// One configured neighbour: the I/O shell around its state machine (fsm.hpp).
// It owns the neighbour's timers, its outgoing connection attempt and its
// connection, turns their outcomes into FSM events and carries out the FSM's
// actions. Runs on the serving loop only.
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "speaker/connection.hpp"
#include "speaker/fsm.hpp"
#include "speaker/speaker.hpp"
#include "speaker/transport.hpp"

namespace speaker {

class HeapTrimmer;
class Rib;

// What every session shares: the loop, the RIB and the global settings.
struct SessionContext {
  asio::io_context& io;
  Rib* rib = nullptr;
  // Reading UPDATEs waits while a neighbour that is taking its output has
  // more than this many operations pending (Rib::InputMayProceed).
  size_t read_high_water = 0;
  HeapTrimmer* trimmer = nullptr;  // asked to trim after bursts and sessions ending
  uint32_t local_as = 0;
  uint32_t router_id = 0;  // host order
  std::string host_name;
  std::string software_version;
  uint16_t restart_time = 0;  // graceful restart; 0: off
  bool restarted = false;     // came back with the set announced before
};

class Session : public std::enable_shared_from_this<Session>, private Connection::Owner {
 public:
  Session(SessionContext& ctx, NeighborSettings settings, netaddr::Addr remote, uint64_t id);
  ~Session() override;

  // Neighbour added: IDLE, then at once ACTIVE.
  void Start();
  // Neighbour removed: Cease 6/3 when ESTABLISHED, connection closed; `keep` is
  // held until the connection has been flushed and closed.
  // `graceful`: no Cease (graceful restart).
  void Stop(std::shared_ptr<void> keep, bool graceful = false);
  // An accepted connection for this neighbour: taken in ACTIVE, else closed.
  void Offer(Socket&& s);

  SessionState state() const { return fsm_.state; }
  std::chrono::system_clock::time_point since() const { return since_; }
  // What ListNeighbours shows of this neighbour beyond its address and AS.
  void Report(NeighbourStatus& out) const;
  const NeighborSettings& settings() const { return settings_; }
  uint64_t id() const { return id_; }

 private:
  void Dispatch(fsm::Event e);
  void Execute(const fsm::Action& a);
  void ArmTimer(fsm::Timer t, fsm::Millis after);
  void CancelTimer(fsm::Timer t);
  void StartConnecting(fsm::Millis limit);
  void StopConnecting();
  void TakeConnection();
  void RejectConnection();
  void SendNotification(const wire::Notification& n);
  void CloseConnection();
  void SessionUp();
  void SessionDown(const std::string& reason);
  void NoteError(std::string what);
  // What the ESTABLISHED session (or the last one) has written so far.
  Connection::Written SentSoFar() const;
  // Takes what the connection wrote while ESTABLISHED into sent_ and stops counting.
  void SettleSent();
  void ProcessUpdate(wire::Bytes body);
  void ProcessRouteRefresh(wire::Bytes body);
  std::string OwnOpen() const;

  // Connection::Owner
  void OnMessage(uint8_t type, wire::Bytes body) override;
  void OnFrameError(const wire::Notification& n) override;
  void OnTransportClosed() override;
  bool MayRead() override;

  SessionContext& ctx_;
  NeighborSettings settings_;
  netaddr::Addr remote_;
  uint64_t id_;
  fsm::SessionFsm fsm_;
  std::array<asio::steady_timer, fsm::kTimerCount> timers_;
  std::array<uint64_t, fsm::kTimerCount> timer_gen_{};
  std::shared_ptr<Connector> connector_;
  std::shared_ptr<Connection> conn_;
  std::optional<Socket> offered_;  // a connection waiting for the FSM's verdict
  std::shared_ptr<void> keep_;     // handed to the closing connection
  std::deque<fsm::Event> queued_;  // events raised while an event is handled
  bool dispatching_ = false;
  SessionState state_before_ = SessionState::kIdle;  // of the event being handled
  // The last change of state (creation until the first).
  std::chrono::system_clock::time_point since_ = std::chrono::system_clock::now();
  std::string last_error_;  // see NeighbourStatus
  std::chrono::system_clock::time_point last_error_time_;
  // Of the ESTABLISHED session (or the last one): what its connection wrote
  // before counted_from_ was taken is not its own; received_ counts as read.
  Connection::Written sent_, counted_from_;
  bool counting_ = false;  // sent_ lacks what conn_ wrote since counted_from_
  uint64_t received_ = 0;
  bool up_ = false;        // the RIB knows this session
  uint64_t up_count_ = 0;  // sessions that came up, to tell a late event of an old one
};

}  // namespace speaker
