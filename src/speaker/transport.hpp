#pragma once
// TCP for BGP sessions: the two listening sockets, the filter that decides
// which neighbour an incoming connection belongs to, outgoing connection
// attempts (bound to the local address, TTL 1 for eBGP from the first packet)
// and the IP TTL of a connection.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netaddr/netaddr.hpp"
#include "util/result.hpp"

namespace speaker {

namespace asio = boost::asio;
using Socket = asio::ip::tcp::socket;

// --- accept filter (pure) ---

// A configured neighbour as the filter sees it.
struct AcceptCandidate {
  std::string address;        // as configured
  std::string local_address;  // as configured; empty when none
};

struct AcceptDecision {
  enum class Kind { kHandOver, kUnknownSource, kLocalMismatch };
  Kind kind = Kind::kUnknownSource;
  size_t index = 0;  // kHandOver, kLocalMismatch: the neighbour
};

// The neighbour whose configured address text is exactly the canonical text
// of the connection's source; when that neighbour has a local address other
// than the wildcards 0.0.0.0 and ::, the connection must have arrived at it
// (compared the same way). Texts in any other form never match.
AcceptDecision FilterIncoming(const netaddr::Addr& remote, const netaddr::Addr& local,
                              const std::vector<AcceptCandidate>& neighbours);

// --- socket helpers ---

netaddr::Addr ToAddr(const asio::ip::address& a);
asio::ip::address ToAsio(const netaddr::Addr& a);

// Sets the unicast TTL (IPv4) or hop limit (IPv6) of a socket.
std::error_code SetTtl(Socket& s, int ttl);
std::error_code SetTtl(asio::ip::tcp::acceptor& a, int ttl);

// --- listening ---

class Listeners {
 public:
  using OnAccept = std::function<void(Socket&&)>;
  explicit Listeners(asio::io_context& io) : io_(io) {}
  ~Listeners() { Close(); }

  // IPv4 wildcard first, then IPv6 wildcard (IPv6 only), both TTL 255. On an
  // IPv6 failure the IPv4 socket stays open.
  util::Status Open(uint16_t port, OnAccept on_accept);
  void Close();
  // TCP-MD5 key for connections from `remote`, on the listening socket of its
  // address family (nothing to do when none is open).
  util::Status SetTcpMd5Key(const netaddr::Addr& remote, std::string_view key);

 private:
  void AcceptNext(const std::shared_ptr<asio::ip::tcp::acceptor>& a);

  asio::io_context& io_;
  OnAccept on_accept_;
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;
};

// --- connecting out ---

struct ConnectRequest {
  netaddr::Addr remote;  // with zone for link-local neighbours
  uint16_t port = 179;
  std::string local_address;  // empty: the system chooses
  bool ebgp = false;          // TTL 1 from the first packet
  std::string md5_key;        // TCP-MD5 key (RFC 2385); empty: none
  std::chrono::milliseconds limit{119'000};
};

// One outgoing attempt. `done` runs once with the connected socket or with
// nothing (failure or time limit), never after Cancel().
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  using Done = std::function<void(std::optional<Socket>)>;
  static std::shared_ptr<Connector> Start(asio::io_context& io, const ConnectRequest& r, Done done);
  void Cancel();
  // Why the attempt failed, once `done` had nothing ("Connection refused").
  const std::string& error() const { return error_; }

  Connector(asio::io_context& io, Done done) : socket_(io), timer_(io), done_(std::move(done)) {}

 private:
  void Begin(const ConnectRequest& r);
  void Finish(boost::system::error_code ec);

  Socket socket_;
  asio::steady_timer timer_;
  Done done_;
  std::string error_;
};

}  // namespace speaker
