/*
 * Carries BGP sessions over TCP with asio. FilterIncoming is a pure lookup from an accepted
 * connection's source and local addresses to a neighbour index. Listeners owns the wildcard
 * acceptors, re-arms an accept after each connection and hands every accepted socket to the stored
 * on_accept callback. Connector prepares one outgoing socket (TTL, TCP-MD5 key, local bind), then
 * races the connect against a time limit, and whichever finishes first reports once through
 * `done`. ToAddr and ToAsio convert addresses between the two libraries, keeping IPv6 zones.
 */
#include "speaker/transport.hpp"

#include <fmt/format.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/unicast.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cstring>

#include "speaker/log.hpp"
#include "speaker/settings.hpp"
#include "speaker/tcp_md5.hpp"

namespace speaker {

AcceptDecision FilterIncoming(const netaddr::Addr& remote, const netaddr::Addr& local,
                              const std::vector<AcceptCandidate>& neighbours) {
  const std::string source = netaddr::CanonicalText(remote);
  for (size_t i = 0; i < neighbours.size(); ++i) {
    const AcceptCandidate& n = neighbours[i];
    if (n.address != source) continue;
    const std::string& want = n.local_address;
    // The first neighbour with a matching source decides; an empty or wildcard local address
    // accepts a connection arriving at any local address.
    if (!want.empty() && want != "0.0.0.0" && want != "::" &&
        want != netaddr::CanonicalText(local)) {
      return {AcceptDecision::Kind::kLocalMismatch, i};
    }
    return {AcceptDecision::Kind::kHandOver, i};
  }
  // The index is meaningless here and left at 0.
  return {AcceptDecision::Kind::kUnknownSource, 0};
}

netaddr::Addr ToAddr(const asio::ip::address& a) {
  netaddr::Addr out;
  if (a.is_v4()) return netaddr::Addr::FromV4(a.to_v4().to_uint());
  const auto v6 = a.to_v6();
  const auto bytes = v6.to_bytes();
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  out.is4 = false;
  // A scope id of 0 means no zone; otherwise the interface name is used, or the decimal index when
  // the name cannot be found.
  if (v6.scope_id() != 0) {
    char name[IF_NAMESIZE] = {};
    out.zone =
        if_indextoname(v6.scope_id(), name) ? std::string(name) : std::to_string(v6.scope_id());
  }
  return out;
}

asio::ip::address ToAsio(const netaddr::Addr& a) {
  if (a.Is4()) return asio::ip::address_v4(a.V4());
  asio::ip::address_v6::bytes_type b;
  std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
  // The zone text is turned back into a scope id by ZoneIndex, so link-local neighbours round-trip
  // through ToAddr.
  return asio::ip::address_v6(b, ZoneIndex(a.zone));
}

namespace {

// asio chooses IP_TTL or IPV6_UNICAST_HOPS from the socket's protocol.
template <class S>
std::error_code SetTtlOn(S& s, int ttl) {
  boost::system::error_code ec;
  s.set_option(asio::ip::unicast::hops(ttl), ec);
  return ec;
}

}  // namespace

std::error_code SetTtl(Socket& s, int ttl) {
  return SetTtlOn(s, ttl);
}
std::error_code SetTtl(asio::ip::tcp::acceptor& a, int ttl) {
  return SetTtlOn(a, ttl);
}

// --- listening ---

util::Status Listeners::Open(uint16_t port, OnAccept on_accept) {
  on_accept_ = std::move(on_accept);
  // IPv4 is opened first; an error on IPv6 returns early and leaves the IPv4 acceptor in
  // acceptors_ and accepting.
  for (const bool v4 : {true, false}) {
    const asio::ip::tcp::endpoint ep(v4 ? asio::ip::address(asio::ip::address_v4::any())
                                        : asio::ip::address(asio::ip::address_v6::any()),
                                     port);
    auto a = std::make_shared<asio::ip::tcp::acceptor>(io_);
    boost::system::error_code ec;
    a->open(ep.protocol(), ec);
    // Without v6_only the IPv6 wildcard would also claim IPv4 traffic and collide with the IPv4
    // socket bound to the same port.
    if (!ec && !v4) a->set_option(asio::ip::v6_only(true), ec);
    if (!ec) a->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) {
      boost::system::error_code ttl_ec;
      // TTL 255 failing is only logged; the listener still opens, with its own error code so `ec`
      // stays clear.
      a->set_option(asio::ip::unicast::hops(255), ttl_ec);
      if (ttl_ec) {
        log::Warn("cannot set TTL of listening socket",
                  {{"error", ttl_ec.message()}, {"port", std::to_string(port)}});
      }
    }
    if (!ec) a->bind(ep, ec);
    if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      const std::string where = v4 ? fmt::format("0.0.0.0:{}", port) : fmt::format("[::]:{}", port);
      return util::Error{fmt::format("listen tcp {}: {}", where, ec.message())};
    }
    acceptors_.push_back(a);
    AcceptNext(a);
  }
  return util::Status::Ok();
}

void Listeners::AcceptNext(const std::shared_ptr<asio::ip::tcp::acceptor>& a) {
  a->async_accept([this, a](boost::system::error_code ec, Socket s) {
    // Close() closes the acceptor before the aborted handler runs, so is_open() is false and the
    // handler returns without touching members.
    if (!a->is_open()) return;  // closed by Close(): `this` may be gone
    if (!ec) {
      on_accept_(std::move(s));
      AcceptNext(a);
      return;
    }
    // Out of descriptors, say: pause instead of spinning on the error.
    auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    // The timer's shared_ptr is captured in its own handler, which keeps it alive until it fires;
    // after the pause accepting resumes only if the acceptor is still open.
    pause->async_wait([this, a, pause](boost::system::error_code) {
      if (a->is_open()) AcceptNext(a);
    });
  });
}

util::Status Listeners::SetTcpMd5Key(const netaddr::Addr& remote, std::string_view key) {
  for (auto& a : acceptors_) {
    boost::system::error_code ec;
    const auto local = a->local_endpoint(ec);
    // Acceptors of the other family, or whose endpoint cannot be read, are skipped; with no
    // acceptor open the loop does nothing and reports success.
    if (ec || local.address().is_v4() != remote.Is4()) continue;
    if (auto err = speaker::SetTcpMd5Key(a->native_handle(), remote, key)) {
      return util::Error{fmt::format("set TCP-MD5 key for {} on the listener: {}",
                                     netaddr::CanonicalText(remote), err.message())};
    }
  }
  return util::Status::Ok();
}

void Listeners::Close() {
  for (auto& a : acceptors_) {
    boost::system::error_code ec;
    a->close(ec);
  }
  // Clearing drops this object's references, but handlers still pending keep their acceptors alive
  // until they run.
  acceptors_.clear();
}

// --- connecting out ---

std::shared_ptr<Connector> Connector::Start(asio::io_context& io, const ConnectRequest& r,
                                            Done done) {
  // Begin calls shared_from_this, which works only once a shared_ptr owns the object, so it runs
  // after make_shared and not from the constructor.
  auto c = std::make_shared<Connector>(io, std::move(done));
  c->Begin(r);
  return c;
}

void Connector::Begin(const ConnectRequest& r) {
  const asio::ip::tcp::endpoint remote(ToAsio(r.remote), r.port);
  boost::system::error_code ec;
  socket_.open(remote.protocol(), ec);
  // TTL 1 is set before connecting so that the very first SYN of an eBGP session already leaves
  // with it.
  if (!ec && r.ebgp) ec = SetTtlOn(socket_, 1);
  if (!ec && !r.md5_key.empty()) {
    if (auto err = SetTcpMd5Key(socket_.native_handle(), r.remote, r.md5_key)) {
      log::Warn("cannot set TCP-MD5 key",
                {{"error", err.message()}, {"address", netaddr::CanonicalText(r.remote)}});
      // Setup failures are folded into `ec` so that every later step is skipped and one error path
      // reports them.
      ec = asio::error::invalid_argument;
    }
  }
  if (!ec && !r.local_address.empty()) {
    auto local = netaddr::ParseAddr(r.local_address);
    if (!local.ok()) {
      log::Warn("cannot resolve local address", {{"error", local.error().message},
                                                 {"local_address", r.local_address},
                                                 {"address", netaddr::CanonicalText(r.remote)}});
      ec = asio::error::invalid_argument;
    } else {
      // Port 0 lets the system choose the source port while fixing only the address.
      socket_.bind(asio::ip::tcp::endpoint(ToAsio(*local), 0), ec);
    }
  }
  auto self = shared_from_this();
  if (ec) {
    // Report on the next turn of the loop, never from inside Start().
    asio::post(socket_.get_executor(), [self, ec] { self->Finish(ec); });
    return;
  }
  // The timer and the connect both call Finish; the first one to arrive reports.
  timer_.expires_after(r.limit);
  timer_.async_wait([self](boost::system::error_code tec) {
    // A cancelled wait (from Finish or Cancel) carries an error and is ignored, so only a real
    // expiry reports timed_out.
    if (!tec) self->Finish(asio::error::timed_out);
  });
  socket_.async_connect(remote, [self](boost::system::error_code cec) { self->Finish(cec); });
}

void Connector::Finish(boost::system::error_code ec) {
  // Set to null by the first Finish or by Cancel, this makes every later call a no-op, which gives
  // the once-only guarantee of `done`.
  if (!done_) return;
  Done done = std::move(done_);
  // A moved-from std::function is not guaranteed empty, so it is cleared explicitly.
  done_ = nullptr;
  timer_.cancel();
  if (ec) {
    error_ = ec.message();
    // The close reuses `ec` after its message has been saved in error_.
    socket_.close(ec);
    done(std::nullopt);
    return;
  }
  done(std::optional<Socket>(std::move(socket_)));
}

void Connector::Cancel() {
  // Dropping `done` first means the aborted connect and timer handlers find nothing to call.
  done_ = nullptr;
  timer_.cancel();
  boost::system::error_code ec;
  socket_.close(ec);
}

}  // namespace speaker
