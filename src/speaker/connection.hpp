#pragma once
// One BGP transport connection: reads whole messages into one buffer and hands
// each to its owner in place; queues outgoing messages and writes them in large
// batches, one write at a time. The queue is bounded: a neighbour that stops
// reading makes the owner hear OnSendOverflow instead of memory growing.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speaker/transport.hpp"
#include "speaker/wire/message.hpp"

namespace speaker {

inline constexpr size_t kSendQueueLimit = 64u << 20;  // 64 MiB queued and in flight
inline constexpr std::chrono::milliseconds kFlushOnClose{3'000};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Callbacks on the serving loop; none after Detach().
  class Owner {
   public:
    virtual ~Owner() = default;
    // One whole message: type octet and body (after the header). The body is
    // valid only during the call.
    virtual void OnMessage(uint8_t type, wire::Bytes body) = 0;
    virtual void OnFrameError(const wire::Notification& n) = 0;
    virtual void OnTransportClosed() = 0;
    virtual void OnSendOverflow() = 0;
  };

  explicit Connection(Socket s);
  ~Connection();

  void Start(Owner* owner);
  // Queues whole encoded messages. Ignored once closing.
  void Send(std::string&& bytes);
  // Replaces everything not yet handed to the socket by this last message.
  void SendFinal(std::string&& bytes);
  // Stops reading and calling the owner; closes once the queued bytes are
  // written, or after kFlushOnClose at the latest. `keep` is held until then.
  void CloseAfterFlush(std::shared_ptr<void> keep);

  Socket& socket() { return socket_; }
  netaddr::Addr local() const { return local_; }
  netaddr::Addr remote() const { return remote_; }
  size_t queued() const { return pending_.size() + in_flight_.size(); }

 private:
  void ReadMore();
  void Deliver();
  void WriteMore();
  void ReleaseInFlight();
  void EndBurst();
  void CloseNow();

  Socket socket_;
  asio::steady_timer close_timer_;
  netaddr::Addr local_, remote_;
  Owner* owner_ = nullptr;
  std::vector<uint8_t> buf_;
  size_t filled_ = 0;
  std::string pending_, in_flight_;
  size_t written_since_trim_ = 0;  // octets written since memory was last handed back
  bool writing_ = false;
  bool closing_ = false;
  bool overflow_reported_ = false;
  std::shared_ptr<void> keep_;
};

}  // namespace speaker
