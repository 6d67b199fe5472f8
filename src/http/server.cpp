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
#include <set>

#include "http/http.hpp"
#include "http/server_support.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Go's default: 1 MiB of header block plus 4 KiB of slack.
constexpr uint32_t kHeaderLimit = (1u << 20) + 4096;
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

// Parses a request straight into http::Request (Beast's own fields container
// cannot hold a value over 64 KiB and throws, where Go's server accepts any
// field within the header block limit).
class RequestParser : public bhttp::basic_parser<true> {
 public:
  Request req;
  bhttp::verb verb = bhttp::verb::unknown;
  unsigned version = 11;
  bool expect_continue = false;

 private:
  void on_request_impl(bhttp::verb method, beast::string_view method_str, beast::string_view target,
                       int ver, error_code&) override {
    verb = method;
    req.method = std::string(method_str);
    req.target = std::string(target);
    version = static_cast<unsigned>(ver);
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_version;
  }
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     error_code&) override {
    if (name == bhttp::field::expect && beast::iequals(value, "100-continue")) {
      expect_continue = true;
    }
    req.headers.push_back(Header{std::string(name_string), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // The bound was checked against the declared length before the body is read.
    if (length) req.body.reserve(static_cast<size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// Reads the rest of a message whose header `parser` has taken. Beast's own
// reader asks the socket for at most 64 KiB at a time, so a PUT body of
// several megabytes costs hundreds of wake-ups; this one takes up to 1 MiB per
// read. Errors are the parser's (body_limit, bad chunk...), the socket's, or
// partial_message when the peer closes before the end.
asio::awaitable<void> ReadBody(tcp::socket& sock, beast::flat_buffer& buf, RequestParser& parser,
                               error_code& ec) {
  constexpr size_t kReadSize = 1 << 20;
  while (!parser.is_done()) {
    if (buf.size() > 0) {
      const size_t used = parser.put(buf.data(), ec);
      buf.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
      } else if (ec) {
        co_return;
      }
      if (parser.is_done()) break;
      if (used > 0 && buf.size() > 0) continue;
    }
    const size_t n = co_await sock.async_read_some(buf.prepare(kReadSize),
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
}

// True when the peer closed or reset the connection; data waiting to be read
// (a pipelined request) is left in place.
bool PeerClosed(tcp::socket& sock) {
  char b;
  ssize_t n = ::recv(sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

struct Connection {
  explicit Connection(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  bool idle = true;
  std::stop_source stop;
};

struct Server::Impl {
  Impl(std::string addr, std::shared_ptr<Handler> h)
      : address(std::move(addr)), handler(std::move(h)), pool(kMaxBlockingThreads) {}

  std::string address;
  std::shared_ptr<Handler> handler;
  asio::io_context ioc{1};
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
  BlockingPool pool;

  // Guarded by mu: the lifecycle as seen from other threads.
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool drained = false;  // no connection left after a shutdown request
  std::atomic<bool> shutting_down{false};

  // Touched only on the I/O thread.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::set<std::shared_ptr<Connection>> conns;
  size_t accept_loops = 0;
  std::optional<util::Error> serve_error;

  util::Status Bind();
  asio::awaitable<void> AcceptLoop(tcp::acceptor& acc);
  asio::awaitable<void> Serve(std::shared_ptr<Connection> c);
  asio::awaitable<Response> RunBlocking(Connection& c, Request req);
  asio::awaitable<void> Write(Connection& c, Response resp, unsigned version, bool head,
                              bool keep_alive, error_code& ec);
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
    if (ep.address().is_v6() && target->host.empty()) acc->set_option(asio::ip::v6_only(false));
    acc->set_option(tcp::acceptor::reuse_address(true));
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
    sock.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Connection>(std::move(sock));
    conns.insert(c);
    // Whatever way the connection's coroutine ends (even by an exception),
    // its socket is closed and it leaves the registry.
    asio::co_spawn(ioc, Serve(c), [this, c](std::exception_ptr) {
      error_code ignored;
      c->sock.close(ignored);
      conns.erase(c);
      CheckDrained();
    });
  }
  --accept_loops;
  CheckDrained();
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
  if (head) {
    co_await bhttp::async_write_header(c.sock, sr, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(c.sock, sr, asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> Server::Impl::Serve(std::shared_ptr<Connection> c) {
  beast::flat_buffer buf;
  error_code ec;
  for (;;) {
    if (buf.size() == 0) {
      // Idle between requests: no buffer, no parser, closable at shutdown.
      c->idle = true;
      if (shutting_down) break;
      co_await c->sock.async_wait(tcp::socket::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
      c->idle = false;
      if (ec || shutting_down) break;
    }
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the handler's bound applies once headers are in
    co_await bhttp::async_read_header(c->sock, buf, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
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
        error_code ignored;
        co_await asio::async_write(c->sock, asio::buffer(reply.data(), reply.size()),
                                   asio::redirect_error(asio::use_awaitable, ignored));
      }
      break;
    }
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
            co_await asio::async_write(c->sock, asio::buffer(kContinue.data(), kContinue.size()),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
          }
          parser.body_limit(limit);
          co_await ReadBody(c->sock, buf, parser, ec);
        }
        if (ec == bhttp::error::body_limit) {
          resp = too_large();
          keep_alive = false;
        } else if (ec) {
          break;  // the client went away or sent a malformed body
        } else {
          req.stop = c->stop.get_token();
          resp = co_await RunBlocking(*c, std::move(parser.req));
        }
      }
    }
    if (shutting_down) keep_alive = false;
    co_await Write(*c, std::move(*resp), version, is_head, keep_alive, ec);
    if (ec || !keep_alive) break;
  }
  c->sock.shutdown(tcp::socket::shutdown_send, ec);
}

void Server::Impl::BeginShutdown() {
  error_code ec;
  for (auto& acc : acceptors) acc->close(ec);
  for (auto& c : conns) {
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

Server::Server(std::string listen_address, std::shared_ptr<Handler> handler)
    : impl_(std::make_unique<Impl>(std::move(listen_address), std::move(handler))) {}

Server::~Server() {
  {
    std::unique_lock lock(impl_->mu);
    if (impl_->running) {
      impl_->shutting_down = true;
      impl_->ioc.stop();
      impl_->cv.wait(lock, [&] { return !impl_->running; });
    }
  }
  for (auto& c : impl_->conns) c->stop.request_stop();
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
  for (auto& c : m.conns) c->stop.request_stop();
  return drained;
}

}  // namespace http
