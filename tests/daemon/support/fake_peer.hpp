#pragma once
// A small BGP neighbour for tests of the running daemon, written here on plain
// blocking POSIX sockets (poll() bounds every wait) and on its own encoding, so
// that it checks the daemon's octets rather than agreeing with the daemon's
// codec. It connects in to the daemon's listening port from an explicitly bound
// loopback source address (the daemon lists that address as its neighbour),
// exchanges OPEN and KEEPALIVE (RFC 4271 section 8), and then keeps every
// message it receives, raw, in arrival order.
//
//   testsupport::FakePeerOptions o;
//   o.source = "127.0.0.2"; o.port = bgp_port; o.as = 64501;
//   auto peer = testsupport::FakePeer::Establish(o);
//   ASSERT_TRUE(peer.ok()) << peer.error().message;
//   auto updates = peer->WaitForUpdates(1);
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace testsupport {

using Octets = std::vector<uint8_t>;

// BGP message types (RFC 4271 section 4.1, RFC 2918).
enum class BgpType : uint8_t {
  Open = 1,
  Update = 2,
  Notification = 3,
  Keepalive = 4,
  RouteRefresh = 5
};

struct FakePeerOptions {
  std::string source = "127.0.0.2";  // bound source address: the neighbour the daemon knows
  std::string target = "127.0.0.1";  // the daemon's listening address
  uint16_t port = 0;                 // the daemon's bgp.port
  uint32_t as = 64501;
  uint16_t hold_time = 90;
  uint32_t router_id = 0x7f000002;  // host order
  bool four_octet_as = true;        // RFC 6793 capability 65
  bool mp_ipv4_unicast = true;      // RFC 4760 capability 1, AFI 1 SAFI 1
  bool mp_ipv4_flowspec = true;     // AFI 1 SAFI 133
  bool route_refresh = true;        // RFC 2918 capability 2
};

// One capability of an OPEN's Capabilities parameter (RFC 5492).
struct Capability {
  uint8_t code = 0;
  Octets value;
};

// An OPEN message taken apart (RFC 4271 section 4.2).
struct OpenMessage {
  uint8_t version = 0;
  uint16_t my_as = 0;
  uint16_t hold_time = 0;
  uint32_t router_id = 0;                // host order
  std::vector<Capability> capabilities;  // in the order sent
};

// Parses a whole OPEN (header included); an error names what is malformed.
util::Result<OpenMessage> ParseOpen(const Octets& message);

// Encodes the OPEN this neighbour sends for `o`.
Octets EncodeOpen(const FakePeerOptions& o);

// The IPv4 unicast prefixes ("a.b.c.d/n") of a whole UPDATE's withdrawn-routes
// and NLRI fields; fields cut short by the message's end are read as far as
// they go.
struct UnicastRoutes {
  std::vector<std::string> withdrawn, announced;
};
UnicastRoutes UnicastRoutesOf(const Octets& update);

// "FF FF 00 1C ..." (blanks and line breaks ignored) to octets; aborts the test
// binary on a malformed literal, which is a fault of the test itself.
Octets FromHex(std::string_view hex);
// Octets as upper-case hex pairs separated by blanks: readable in a failure.
std::string ToHex(const Octets& octets);

class FakePeer {
 public:
  FakePeer() = default;
  ~FakePeer();
  FakePeer(FakePeer&& o) noexcept;
  FakePeer& operator=(FakePeer&& o) noexcept;
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Opens the TCP connection from o.source to o.target:o.port; nothing is sent.
  static util::Result<FakePeer> Connect(
      const FakePeerOptions& o, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Connect, then OpenExchange: the session is ESTABLISHED on the daemon's side
  // once the daemon has read our KEEPALIVE.
  static util::Result<FakePeer> Establish(
      const FakePeerOptions& o, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Sends our OPEN, reads the daemon's OPEN and KEEPALIVE, sends a KEEPALIVE.
  // A NOTIFICATION from the daemon instead is an error carrying its code and
  // subcode.
  util::Status OpenExchange(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The daemon's OPEN once OpenExchange succeeded (raw octets, header included).
  const Octets& daemon_open() const { return daemon_open_; }

  util::Status Send(const Octets& message);
  // ROUTE-REFRESH (RFC 2918) for one family.
  util::Status SendRouteRefresh(uint16_t afi, uint8_t safi);

  // Waits until at least `n` UPDATEs arrived since the last Take; returns the
  // first `n` of them (raw, header included) and forgets them. An error when
  // fewer arrived in time or the connection ended first, listing what did.
  util::Result<std::vector<Octets>> WaitForUpdates(
      size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the next message of `type` not taken yet; earlier messages of other
  // types are dropped from the queue.
  util::Result<Octets> WaitFor(BgpType type,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the daemon closed the connection within `timeout`; messages that
  // arrive meanwhile are kept.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // For floods: hands every message received within `timeout` (those not
  // taken yet first) to `each` without keeping it; KEEPALIVEs are answered.
  // False once the connection ended.
  bool Stream(std::chrono::milliseconds timeout,
              const std::function<void(const uint8_t* message, size_t length)>& each);
  // Every message received and not taken, in arrival order.
  const std::vector<Octets>& pending() const { return pending_; }

  void Close();

 private:
  FakePeer(int fd, FakePeerOptions o) : fd_(fd), opts_(std::move(o)) {}
  // Reads what is available within `deadline` and splits it into messages.
  // False once the connection ended or the deadline passed with nothing read.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  std::string Describe() const;  // the pending messages' types, for errors

  int fd_ = -1;
  FakePeerOptions opts_;
  bool closed_ = false;
  Octets in_;                    // octets not yet forming a whole message
  std::vector<Octets> pending_;  // whole messages, not yet taken
  Octets daemon_open_;
};

}  // namespace testsupport
