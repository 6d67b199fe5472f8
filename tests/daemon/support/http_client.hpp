#pragma once
// A small blocking HTTP/1.1 client for tests: one connection, requests written
// whole (or as raw bytes for hostile cases), responses parsed with
// Content-Length, chunked or read-to-close bodies. Every wait is bounded.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace testsupport {

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host and Content-Length added
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header (name compared without regard to case).
  std::optional<std::string> Header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> Headers(std::string_view name) const;
};

class HttpConn {
 public:
  HttpConn() = default;
  ~HttpConn();
  HttpConn(HttpConn&& o) noexcept;
  HttpConn& operator=(HttpConn&& o) noexcept;
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  // host is an IP literal ("127.0.0.1", "::1").
  static util::Result<HttpConn> Connect(
      const std::string& host, uint16_t port,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  util::Status SendRaw(std::string_view bytes);
  util::Result<HttpResponse> Do(const HttpRequest& req);
  // Reads one response; `head` when it answers a HEAD request (no body).
  util::Result<HttpResponse> ReadResponse(bool head = false);
  // True when the server closed the connection within `wait` (EOF or reset).
  bool ClosedByPeer(std::chrono::milliseconds wait);
  void Close();
  int fd() const { return fd_; }

 private:
  explicit HttpConn(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  util::Status Fill();  // reads more bytes into buf_, bounded by timeout_
  util::Result<std::string> ReadLine();
  util::Result<std::string> ReadExact(size_t n);

  int fd_ = -1;
  std::chrono::milliseconds timeout_{10000};
  std::string buf_;
  bool eof_ = false;
};

// A loopback TCP port that was free a moment ago (bound to port 0, then closed).
uint16_t FreeLoopbackPort();

// One request on a fresh connection.
util::Result<HttpResponse> HttpDo(const std::string& host, uint16_t port, const HttpRequest& req,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
