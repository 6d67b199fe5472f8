/*
 * A small blocking-style HTTP/1.1 client on a non-blocking socket, with poll bounding each wait.
 * HttpConn::Connect opens the connection from an IP literal. Do writes the request through SendRaw
 * and parses the reply with ReadResponse. ReadResponse reads through ReadLine and ReadExact, which
 * pull from buf_ as Fill appends received data. The sticky eof_ flag, shared by Fill, ReadResponse
 * and ClosedByPeer, records the peer's close. HttpDo wraps one request on a fresh connection.
 */
#include "daemon/support/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>

#include "support/free_port.hpp"

namespace testsupport {
namespace {

util::Error Errno(std::string_view what) {
  return util::Error{std::string(what) + ": " + std::strerror(errno)};
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Compares header names without regard to case, as HTTP requires; strings of different lengths
  // never match.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Returns the first header with that name; Headers returns every one, in the order received.
std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

HttpConn::~HttpConn() {
  Close();
}

HttpConn::HttpConn(HttpConn&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), timeout_(o.timeout_), buf_(std::move(o.buf_)), eof_(o.eof_) {}

HttpConn& HttpConn::operator=(HttpConn&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    timeout_ = o.timeout_;
    buf_ = std::move(o.buf_);
    eof_ = o.eof_;
  }
  return *this;
}

void HttpConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

util::Result<HttpConn> HttpConn::Connect(const std::string& host, uint16_t port,
                                         std::chrono::milliseconds timeout) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // Only numeric IPv4 or IPv6 literals are accepted; no name lookup is done.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return util::Error{"not an IP literal: " + host};
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno("socket");
  // Wrapping the descriptor first means every error return below closes it through the destructor.
  HttpConn conn(fd, timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return Errno("connect");
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
      return util::Error{"connect: timeout"};
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) {
      errno = err;
      return Errno("connect");
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return conn;
}

util::Status HttpConn::SendRaw(std::string_view bytes) {
  // The timeout bounds the whole send. Partial writes shrink the view, and the loop waits for
  // writability between them.
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Errno("send");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return util::Error{"send: timeout"};
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return util::Status::Ok();
}

util::Status HttpConn::Fill() {
  if (eof_) return util::Error{"unexpected EOF"};
  pollfd p{fd_, POLLIN, 0};
  // Each call waits up to the full timeout_, so a reply that trickles in can take longer than
  // timeout_ in total.
  int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (r == 0) return util::Error{"read: timeout"};
  if (r < 0) return Errno("poll");
  char tmp[65536];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n == 0) {
    // eof_ stays set, so every later Fill fails at once with the same error.
    eof_ = true;
    return util::Error{"unexpected EOF"};
  }
  if (n < 0) {
    // A wakeup with nothing to read is not an error; callers loop and poll again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Status::Ok();
    return Errno("recv");
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return util::Status::Ok();
}

util::Result<std::string> HttpConn::ReadLine() {
  for (;;) {
    // Lines end only at CRLF; a bare LF does not end a line.
    auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (auto st = Fill(); !st) return st.error();
  }
}

util::Result<std::string> HttpConn::ReadExact(size_t n) {
  while (buf_.size() < n) {
    if (auto st = Fill(); !st) return st.error();
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

util::Result<HttpResponse> HttpConn::ReadResponse(bool head) {
  HttpResponse resp;
  for (;;) {  // skip interim 1xx responses
    auto status_line = ReadLine();
    if (!status_line) return status_line.error();
    // "HTTP/1.1 200 OK"
    auto sp1 = status_line->find(' ');
    if (sp1 == std::string::npos) return util::Error{"bad status line: " + *status_line};
    // Reset for each status line, so headers of a skipped 1xx response do not carry over.
    resp = HttpResponse{};
    // The status is the number after the first blank. A non-numeric status gives 0, which ends the
    // 1xx loop below.
    resp.status = std::atoi(status_line->c_str() + sp1 + 1);
    auto sp2 = status_line->find(' ', sp1 + 1);
    if (sp2 != std::string::npos) resp.reason = status_line->substr(sp2 + 1);
    for (;;) {
      auto line = ReadLine();
      if (!line) return line.error();
      if (line->empty()) break;
      auto colon = line->find(':');
      if (colon == std::string::npos) return util::Error{"bad header line: " + *line};
      // Values are trimmed of blanks and tabs. Repeated names are all kept, in order.
      resp.headers.emplace_back(line->substr(0, colon),
                                Trim(std::string_view(*line).substr(colon + 1)));
    }
    if (resp.status >= 200 || resp.status < 100) break;
  }
  // These responses carry no body even when they state a length.
  if (head || resp.status == 204 || resp.status == 304) return resp;
  if (auto te = resp.Header("Transfer-Encoding"); te && EqualFold(*te, "chunked")) {
    for (;;) {
      auto size_line = ReadLine();
      if (!size_line) return size_line.error();
      // Parsing stops at the first non-hex character, so chunk extensions after ';' are ignored.
      size_t size = std::stoul(*size_line, nullptr, 16);
      if (size == 0) {
        for (;;) {  // trailers
          auto t = ReadLine();
          if (!t) return t.error();
          if (t->empty()) break;
        }
        return resp;
      }
      // Two extra octets consume the CRLF after the chunk data; only the data is kept. For
      // example, "5\r\nhello\r\n" reads 7 octets and appends "hello".
      auto chunk = ReadExact(size + 2);
      if (!chunk) return chunk.error();
      resp.body.append(*chunk, 0, size);
    }
  }
  if (auto cl = resp.Header("Content-Length")) {
    auto body = ReadExact(std::stoul(*cl));
    if (!body) return body.error();
    resp.body = std::move(*body);
    return resp;
  }
  while (!eof_) {  // body delimited by the end of the connection
    // Fill fails when the peer closes; with eof_ set, that failure is the expected end of the
    // body.
    if (auto st = Fill(); !st && !eof_) return st.error();
  }
  resp.body = std::move(buf_);
  buf_.clear();
  return resp;
}

util::Result<HttpResponse> HttpConn::Do(const HttpRequest& req) {
  // Every request carries the same fixed Host header.
  std::string raw = req.method + " " + req.path + " HTTP/1.1\r\nHost: test\r\n";
  bool has_length = false;
  for (const auto& [k, v] : req.headers) {
    raw += k + ": " + v + "\r\n";
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) has_length = true;
  }
  // A length is added for any body and for PUT or POST, unless the caller already framed the body.
  // A POST with an empty body thus sends "Content-Length: 0".
  if (!has_length && (!req.body.empty() || req.method == "PUT" || req.method == "POST")) {
    raw += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  raw += "\r\n";
  raw += req.body;
  if (auto st = SendRaw(raw); !st) return st.error();
  return ReadResponse(req.method == "HEAD");
}

bool HttpConn::ClosedByPeer(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (eof_) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // On a poll timeout or failure, the loop goes round, and the deadline check then returns
    // false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // Any read error also counts as a close. Data that arrives meanwhile is kept in buf_ for later
    // reads.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof_ = true;
      return true;
    }
    if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
  }
}

uint16_t FreeLoopbackPort() {
  return PickFreeTcpPort();
}

// The connection lives only for this one request and is closed when the function returns.
util::Result<HttpResponse> HttpDo(const std::string& host, uint16_t port, const HttpRequest& req,
                                  std::chrono::milliseconds timeout) {
  auto conn = HttpConn::Connect(host, port, timeout);
  if (!conn) return conn.error();
  return conn->Do(req);
}

}  // namespace testsupport
