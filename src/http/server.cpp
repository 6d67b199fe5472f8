// The Beast side of http::Server: listening, one coroutine per connection,
// blocking handlers on a thread pool, graceful shutdown. All Beast and Asio use
// of the module lives in this file.
#include <fmt/format.h>

#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "http/http.hpp"
#include "http/limits.hpp"
#include "http/request_parser.hpp"
#include "http/server_support.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Handlers that may block run on threads of their own, at most this many at
// once per server; further requests queue.
constexpr size_t kMaxBlockingThreads = 32;

constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "431 Request Header Fields Too Large";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Go spells system errors in lower case ("address already in use").
std::string ErrnoText(const error_code& ec) {
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

bool IsTemporaryAcceptError(const error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
      return ec.category() == boost::system::system_category();
    default:
      return false;
  }
}

// The first completion of a blocking handler wakes the waiting coroutine;
// worker threads post it only while the I/O context still exists.
struct Liveness {
  std::mutex mu;
  bool alive = true;
};

Response SafeHandle(Handler& h, const Request& req) {
  try {
    return h.Handle(req);
  } catch (const std::exception&) {
    return ErrorResponse(500, "Internal Server Error");
  }
}

// True when the peer closed or reset the connection; data waiting to be read
// (a pipelined request) is left in place.
bool PeerClosed(tcp::socket& sock) {
  char b;
  ssize_t n = ::recv(sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

using Clock = std::chrono::steady_clock;

// How often the time limits of the open connections are checked.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);

}  // namespace

struct Connection {
  Connection(tcp::socket s, ConnectionBook::Id i) : sock(std::move(s)), id(i) {}
  tcp::socket sock;
  ConnectionBook::Id id;
  bool idle = true;
  bool cut = false;  // closed by the server: evicted or out of time
  // The connection is cut when this passes; max while a handler runs.
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_source stop;
};

struct Server::Impl {
  Impl(std::string addr, std::shared_ptr<Handler> h, Limits l)
      : address(std::move(addr)),
        handler(std::move(h)),
        limits(l),
        book(l.max_connections, l.header_memory),
        pool(kMaxBlockingThreads) {}

  std::string address;
  std::shared_ptr<Handler> handler;
  Limits limits;
  asio::io_context ioc{1};
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
  ConnectionBook book;  // touched only on the I/O thread
  BlockingPool pool;

  // Guarded by mu: the lifecycle as seen from other threads.
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool drained = false;  // no connection left after a shutdown request
  std::atomic<bool> shutting_down{false};

  // Touched only on the I/O thread.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::unordered_map<ConnectionBook::Id, std::shared_ptr<Connection>> conns;
  size_t accept_loops = 0;
  std::optional<util::Error> serve_error;

  util::Status Bind();
  asio::awaitable<void> AcceptLoop(tcp::acceptor& acc);
  void Admit(tcp::socket sock);
  asio::awaitable<void> Sweep();
  void Cut(ConnectionBook::Id id);
  asio::awaitable<void> Serve(std::shared_ptr<Connection> c);
  asio::awaitable<void> ReadHeader(Connection& c, beast::flat_buffer& buf, RequestParser& parser,
                                   error_code& ec);
  asio::awaitable<void> ReadBody(Connection& c, beast::flat_buffer& buf, RequestParser& parser,
                                 error_code& ec);
  asio::awaitable<void> Drain(Connection& c);
  asio::awaitable<Response> RunBlocking(Connection& c, Request req);
  asio::awaitable<void> Write(Connection& c, Response resp, unsigned version, bool head,
                              bool keep_alive, error_code& ec);
  asio::awaitable<void> WriteRaw(Connection& c, std::string_view bytes, error_code& ec);
  void BeginShutdown();
  void CheckDrained();
};

util::Status Server::Impl::Bind() {
  auto target = ParseListenAddress(address);
  if (!target) return target.error();
  std::vector<tcp::endpoint> candidates;
  error_code ec;
  if (target->host.empty()) {
    candidates.emplace_back(asio::ip::address_v6::any(), target->port);
    candidates.emplace_back(asio::ip::address_v4::any(), target->port);
  } else if (auto ip = asio::ip::make_address(target->host, ec); !ec) {
    candidates.emplace_back(ip, target->port);
  } else {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(target->host, std::to_string(target->port),
                                    tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
      return util::Error{fmt::format("listen tcp: lookup {}: no such host", target->host)};
    }
    // Prefer IPv4, as Go does for a name that resolves to both families.
    for (const auto& r : results) {
      if (r.endpoint().address().is_v4()) candidates.push_back(r.endpoint());
    }
    for (const auto& r : results) {
      if (r.endpoint().address().is_v6()) candidates.push_back(r.endpoint());
    }
  }
  util::Error last{""};
  for (const auto& ep : candidates) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    acc->open(ep.protocol(), ec);
    if (ec) {
      last = util::Error{fmt::format("listen tcp {}: socket: {}", address, ErrnoText(ec))};
      continue;  // e.g. no IPv6 on this host: fall back to the next form
    }
    // Every option takes an error code: a failure is this listener's error,
    // reported like a failed bind, never an exception.
    if (ep.address().is_v6() && target->host.empty()) acc->set_option(asio::ip::v6_only(false), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec)
      return util::Error{fmt::format("listen tcp {}: setsockopt: {}", address, ErrnoText(ec))};
    acc->bind(ep, ec);
    if (ec) return util::Error{fmt::format("listen tcp {}: bind: {}", address, ErrnoText(ec))};
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return util::Error{fmt::format("listen tcp {}: listen: {}", address, ErrnoText(ec))};
    acceptors.push_back(std::move(acc));
    return util::Status::Ok();
  }
  return last;
}

asio::awaitable<void> Server::Impl::AcceptLoop(tcp::acceptor& acc) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    error_code ec;
    tcp::socket sock = co_await acc.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (shutting_down) break;
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        serve_error = util::Error{fmt::format("accept tcp {}: {}", address, ErrnoText(ec))};
        ioc.stop();
        break;
      }
      // Out of descriptors or memory: wait and retry rather than give up.
      asio::steady_timer t(ioc, backoff);
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    Admit(std::move(sock));
  }
  --accept_loops;
  CheckDrained();
}

// At the connection limit the oldest connection still without a header block
// makes room; only when every open connection is past that point is the new
// one closed at once.
void Server::Impl::Admit(tcp::socket sock) {
  error_code ec;
  auto admission = book.Admit();
  if (admission.evict) Cut(*admission.evict);
  if (!admission.admit) {
    sock.close(ec);
    return;
  }
  sock.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Connection>(std::move(sock), book.Add());
  c->deadline = Clock::now() + limits.header_timeout;
  conns.emplace(c->id, c);
  // Whatever way the connection's coroutine ends (even by an exception),
  // its socket is closed and it leaves the registry.
  asio::co_spawn(ioc, Serve(c), [this, c](std::exception_ptr) {
    error_code ignored;
    c->sock.close(ignored);
    book.Remove(c->id);
    conns.erase(c->id);
    CheckDrained();
  });
}

// Closes a connection the server gives up on; its coroutine sees the socket
// fail and ends. The descriptor is free at once.
void Server::Impl::Cut(ConnectionBook::Id id) {
  book.Remove(id);
  auto it = conns.find(id);
  if (it == conns.end() || it->second->cut) return;
  it->second->cut = true;
  error_code ignored;
  it->second->sock.close(ignored);
}

asio::awaitable<void> Server::Impl::Sweep() {
  asio::steady_timer t(ioc);
  std::vector<ConnectionBook::Id> late;
  for (;;) {
    t.expires_after(kSweepInterval);
    error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto now = Clock::now();
    late.clear();
    for (const auto& [id, c] : conns) {
      if (!c->cut && now >= c->deadline) late.push_back(id);
    }
    for (auto id : late) Cut(id);
  }
}

// Reads until `parser` has the header block, holding the octets read so far
// against the listener's header memory.
asio::awaitable<void> Server::Impl::ReadHeader(Connection& c, beast::flat_buffer& buf,
                                               RequestParser& parser, error_code& ec) {
  constexpr size_t kReadSize = 16 << 10;
  for (;;) {
    if (buf.size() > 0) {
      buf.consume(parser.put(buf.data(), ec));
      if (ec != bhttp::error::need_more) co_return;  // the header block, or a fault in it
      ec = {};
    }
    auto space = buf.prepare(std::min<size_t>(kReadSize, buf.max_size() - buf.size()));
    auto charge = book.Hold(c.id, buf.capacity());
    for (auto id : charge.evict) Cut(id);
    if (charge.refuse) {
      ec = bhttp::error::header_limit;
      co_return;
    }
    const size_t n =
        co_await c.sock.async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // As Beast's reader: a clean close before any octet, else a cut request.
      if (parser.got_some()) {
        ec = {};
        parser.put_eof(ec);
      } else {
        ec = bhttp::error::end_of_stream;
      }
      co_return;
    }
    if (ec) co_return;
    buf.commit(n);
  }
}

// Reads the rest of a message whose header `parser` has taken. Beast's own
// reader asks the socket for at most 64 KiB at a time, so a PUT body of
// several megabytes costs hundreds of wake-ups; this one takes up to 1 MiB per
// read. Errors are the parser's (body_limit, bad chunk...), the socket's, or
// partial_message when the peer closes before the end.
asio::awaitable<void> Server::Impl::ReadBody(Connection& c, beast::flat_buffer& buf,
                                             RequestParser& parser, error_code& ec) {
  constexpr size_t kReadSize = 1 << 20;
  while (!parser.is_done()) {
    if (buf.size() > 0) {
      const auto data = buf.data();
      const size_t used =
          parser.PutBody(std::string_view(static_cast<const char*>(data.data()), data.size()), ec);
      buf.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
      } else if (ec) {
        co_return;
      }
      if (parser.is_done()) break;
      if (used > 0 && buf.size() > 0) continue;
    }
    c.deadline = Clock::now() + limits.body_timeout;
    const size_t n = co_await c.sock.async_read_some(buf.prepare(kReadSize),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      ec = {};
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) ec = bhttp::error::partial_message;
      co_return;
    }
    if (ec) co_return;
    buf.commit(n);
  }
  c.deadline = Clock::time_point::max();
}

// After an answer that ends the connection: the write side is shut, and what
// the client still sends is read and dropped, within bounds, so that closing
// with unread data (which resets the connection) does not destroy the answer
// before the client has read it.
asio::awaitable<void> Server::Impl::Drain(Connection& c) {
  error_code ec;
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  book.Waiting(c.id);
  c.deadline = Clock::now() + limits.drain_timeout;
  std::vector<char> scratch(std::min<size_t>(limits.drain_bytes, 64 << 10));
  for (size_t left = limits.drain_bytes; left > 0 && !scratch.empty();) {
    const size_t n = co_await c.sock.async_read_some(
        asio::buffer(scratch.data(), std::min(left, scratch.size())),
        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    left -= n;
  }
}

asio::awaitable<Response> Server::Impl::RunBlocking(Connection& c, Request req) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer done(ex, asio::steady_timer::time_point::max());
  auto result = std::make_shared<std::optional<Response>>();
  auto shared_req = std::make_shared<Request>(std::move(req));
  pool.Submit([h = handler, shared_req, result, live = liveness, ex, timer = &done] {
    Response r = SafeHandle(*h, *shared_req);
    std::lock_guard lock(live->mu);
    if (!live->alive) return;
    // Runs on the I/O thread, where the coroutine still waits on the timer.
    asio::post(ex, [result, r = std::move(r), timer]() mutable {
      *result = std::move(r);
      timer->cancel();
    });
  });
  // While the handler runs, watch the connection: a client that goes away
  // (EOF or reset) stops the request, as Go's server cancels its context.
  using namespace asio::experimental::awaitable_operators;
  auto wait_result = [&] { return done.async_wait(asio::as_tuple(asio::use_awaitable)); };
  bool watching = true;
  while (!*result) {
    if (!watching) {
      co_await wait_result();
      continue;
    }
    auto which = co_await (wait_result() || c.sock.async_wait(tcp::socket::wait_read,
                                                              asio::as_tuple(asio::use_awaitable)));
    if (which.index() == 1) {
      watching = false;  // readable: either gone, or the next request is already here
      if (PeerClosed(c.sock)) c.stop.request_stop();
    }
  }
  co_return std::move(**result);
}

asio::awaitable<void> Server::Impl::Write(Connection& c, Response resp, unsigned version, bool head,
                                          bool keep_alive, error_code& ec) {
  bhttp::response<bhttp::string_body> res;
  res.version(version);
  try {
    res.result(static_cast<unsigned>(resp.status));
    if (auto text = StatusText(resp.status); !text.empty()) res.reason(text);
    res.set(bhttp::field::date, FormatHTTPDate(std::time(nullptr)));
    for (auto& h : resp.headers) {
      if (beast::iequals(h.name, "Content-Length")) continue;  // computed below
      res.insert(h.name, h.value);
    }
    res.body() = std::move(resp.body);
  } catch (const std::exception&) {
    // Beast refuses a header value over 64 KiB (e.g. a redirect carrying a
    // huge query): answer plainly instead.
    res = {};
    res.version(version);
    res.result(bhttp::status::internal_server_error);
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Internal Server Error\n";
  }
  res.keep_alive(keep_alive);
  res.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> sr(res);
  c.deadline = Clock::now() + limits.write_timeout;
  if (head) {
    co_await bhttp::async_write_header(c.sock, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(c.sock, sr, asio::redirect_error(asio::use_awaitable, ec));
  }
  c.deadline = Clock::time_point::max();
}

asio::awaitable<void> Server::Impl::WriteRaw(Connection& c, std::string_view bytes,
                                             error_code& ec) {
  c.deadline = Clock::now() + limits.write_timeout;
  co_await asio::async_write(c.sock, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  c.deadline = Clock::time_point::max();
}

asio::awaitable<void> Server::Impl::Serve(std::shared_ptr<Connection> c) {
  beast::flat_buffer buf;
  error_code ec;
  bool answered = false;  // the last thing done was a complete answer
  for (bool first = true;; first = false) {
    if (!first) {
      // The next request: it is the newest to wait for its header block. The
      // first one's time runs from the connection's start.
      book.Waiting(c->id);
      c->deadline = Clock::now() + (buf.size() == 0 ? limits.idle_timeout : limits.header_timeout);
    }
    if (buf.size() == 0) {
      // Idle between requests: no buffer, no parser, closable at shutdown.
      buf.shrink_to_fit();
      c->idle = true;
      if (shutting_down) break;
      co_await c->sock.async_wait(tcp::socket::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
      c->idle = false;
      if (ec || shutting_down) break;
      if (!first) c->deadline = Clock::now() + limits.header_timeout;
    }
    answered = false;
    RequestParser parser(limits.chunk_overhead);
    co_await ReadHeader(*c, buf, parser, ec);
    if (ec) {
      std::string_view reply;
      if (ec == bhttp::error::header_limit) {
        reply = kHeaderTooLarge;
      } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                 ec.category() != boost::system::system_category() &&
                 ec != asio::error::operation_aborted) {
        reply = kBadRequest;
      }
      if (!reply.empty()) {
        co_await WriteRaw(*c, reply, ec);
        answered = !ec;
      }
      break;
    }
    book.Busy(c->id);
    c->deadline = Clock::time_point::max();
    buf.shrink_to_fit();
    Request& req = parser.req;
    const bool is_head = parser.verb == bhttp::verb::head;
    bool keep_alive = parser.keep_alive();
    const unsigned version = parser.version;

    std::optional<Response> resp;
    try {
      resp = handler->Precheck(req);
    } catch (const std::exception&) {
      resp = ErrorResponse(500, "Internal Server Error");
    }
    if (resp) {
      // The body stays unread: the connection cannot be reused.
      if (!parser.is_done()) keep_alive = false;
    } else {
      const uint64_t limit = handler->MaxBodyBytes();
      auto too_large = [&] {
        return ErrorResponse(413, fmt::format("request body too large (limit {} bytes)", limit));
      };
      if (parser.content_length() && *parser.content_length() > limit) {
        resp = too_large();
        keep_alive = false;
      } else {
        if (!parser.is_done()) {
          if (parser.expect_continue) {
            co_await WriteRaw(*c, kContinue, ec);
            if (ec) break;
          }
          parser.body_limit(limit);
          book.Reading(c->id);
          co_await ReadBody(*c, buf, parser, ec);
          book.Busy(c->id);
        }
        if (ec == bhttp::error::body_limit) {
          resp = too_large();
          keep_alive = false;
        } else if (ec && (ec == bhttp::error::partial_message ||
                          ec.category() == boost::system::system_category())) {
          break;  // the client went away, or the connection was cut
        } else if (ec) {
          // A malformed body (a bad chunk, framing past its bound).
          co_await WriteRaw(*c, kBadRequest, ec);
          answered = !ec;
          break;
        } else {
          req.stop = c->stop.get_token();
          resp = co_await RunBlocking(*c, std::move(parser.req));
        }
      }
    }
    if (shutting_down) keep_alive = false;
    co_await Write(*c, std::move(*resp), version, is_head, keep_alive, ec);
    answered = !ec;
    if (ec || !keep_alive) break;
  }
  if (c->cut) co_return;
  if (answered) {
    // Nothing of the request is kept while draining, and it holds no header
    // memory (a 431 may have left a full header buffer behind).
    buf = beast::flat_buffer();
    book.Busy(c->id);
    co_await Drain(*c);
  } else {
    c->sock.shutdown(tcp::socket::shutdown_send, ec);
  }
}

void Server::Impl::BeginShutdown() {
  error_code ec;
  for (auto& acc : acceptors) acc->close(ec);
  for (auto& [id, c] : conns) {
    if (c->idle) c->sock.cancel(ec);
  }
  CheckDrained();
}

void Server::Impl::CheckDrained() {
  if (!shutting_down || accept_loops != 0 || !conns.empty()) return;
  std::lock_guard lock(mu);
  drained = true;
  cv.notify_all();
}

Server::Server(std::string listen_address, std::shared_ptr<Handler> handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(listen_address), std::move(handler), limits)) {}

Server::~Server() {
  {
    std::unique_lock lock(impl_->mu);
    if (impl_->running) {
      impl_->shutting_down = true;
      impl_->ioc.stop();
      impl_->cv.wait(lock, [&] { return !impl_->running; });
    }
  }
  for (auto& [id, c] : impl_->conns) c->stop.request_stop();
  std::lock_guard lock(impl_->liveness->mu);
  impl_->liveness->alive = false;
}

util::Status Server::ListenAndServe() {
  Impl& m = *impl_;
  if (auto st = m.Bind(); !st) return st;
  {
    std::lock_guard lock(m.mu);
    if (m.shutting_down) return util::Status::Ok();
    m.running = true;
  }
  for (auto& acc : m.acceptors) {
    ++m.accept_loops;
    asio::co_spawn(m.ioc, m.AcceptLoop(*acc), asio::detached);
  }
  asio::co_spawn(m.ioc, m.Sweep(), asio::detached);
  auto guard = asio::make_work_guard(m.ioc);
  for (;;) {
    try {
      m.ioc.run();
      break;
    } catch (const std::exception&) {
      // A fault inside one connection's I/O must not end serving for all.
    }
  }
  std::lock_guard lock(m.mu);
  m.running = false;
  m.cv.notify_all();
  if (m.shutting_down) return util::Status::Ok();
  if (m.serve_error) return *m.serve_error;
  return util::Error{fmt::format("serve {}: stopped", m.address)};
}

bool Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  Impl& m = *impl_;
  std::unique_lock lock(m.mu);
  m.shutting_down = true;
  if (!m.running) return true;
  asio::post(m.ioc, [&m] { m.BeginShutdown(); });
  bool drained = m.cv.wait_until(lock, deadline, [&] { return m.drained || !m.running; });
  m.ioc.stop();
  m.cv.wait(lock, [&] { return !m.running; });
  // The I/O thread has let go: requests still running past the deadline are
  // told to stop, and their connections are left as they are.
  for (auto& [id, c] : m.conns) c->stop.request_stop();
  return drained;
}

}  // namespace http
