#pragma once
// One BGP transport connection: reads whole messages into one buffer and hands
// each to its owner in place; writes one batch at a time. Besides the few
// messages the session queues itself (OPEN, KEEPALIVE, NOTIFICATION), it
// pulls UPDATEs from its source only when the socket has taken the previous
// batch, so at most about kWriteBatch octets of them are ever in flight.
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speaker/transport.hpp"
#include "speaker/wire/message.hpp"

namespace speaker {

inline constexpr size_t kWriteBatch = 128u << 10;  // octets pulled from the source per write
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
    // Asked before each read: false holds reading back for a moment.
    virtual bool MayRead() = 0;
  };
  // Appends the next messages to its first argument, up to about the octets
  // of the second, and adds to the third the advertisements of own paths
  // among them; false when it has nothing more for now.
  using Source = std::function<bool(std::string&, size_t, uint64_t&)>;
  // What has been written to the socket: whole messages, and the own paths
  // the source counted in them.
  struct Written {
    uint64_t messages = 0;
    uint64_t own_paths = 0;
  };

  explicit Connection(Socket s);
  ~Connection();

  void Start(Owner* owner);
  // Queues whole encoded messages. Ignored once closing.
  void Send(std::string&& bytes);
  // Where UPDATEs come from; pulled as the socket takes what went before.
  void SetSource(Source source);
  // Called when everything is written and a megabyte or more went out since
  // the last call: the freed buffers may be handed back.
  void SetAfterBurst(std::function<void()> after_burst);
  // The source has output again: write it once the socket is free.
  void Pull();
  // Replaces everything not yet handed to the socket by this last message,
  // and pulls nothing more from the source.
  void SendFinal(std::string&& bytes);
  // Stops reading and calling the owner; closes once the queued bytes are
  // written, or after kFlushOnClose at the latest. `keep` is held until then.
  void CloseAfterFlush(std::shared_ptr<void> keep);

  Socket& socket() { return socket_; }
  netaddr::Addr local() const { return local_; }
  netaddr::Addr remote() const { return remote_; }
  size_t queued() const { return pending_.size() + in_flight_.size(); }
  Written written() const { return written_; }
  // Why reading or writing failed ("connection closed by the neighbour",
  // "read: ...", "write: ..."); empty before a failure.
  const std::string& error() const { return error_; }

 private:
  void ReadMore();
  void Deliver();
  void WriteMore();
  void ReleaseInFlight();
  void EndBurst();
  void CloseNow();

  Socket socket_;
  asio::steady_timer close_timer_;
  asio::steady_timer read_timer_;  // reading held back (Owner::MayRead)
  netaddr::Addr local_, remote_;
  Owner* owner_ = nullptr;
  std::vector<uint8_t> buf_;
  size_t filled_ = 0;
  std::string pending_, in_flight_;
  uint64_t pending_own_ = 0, in_flight_own_ = 0;  // own paths counted in the two
  Written written_;
  std::string error_;
  Source source_;
  std::function<void()> after_burst_;
  size_t written_since_burst_ = 0;  // octets written since after_burst_ was last called
  bool writing_ = false;
  bool closing_ = false;
  int read_waits_ = 0;  // times in a row the owner held reading back
  std::shared_ptr<void> keep_;
};

}  // namespace speaker
