#pragma once
// A small HTTP/1.1 server on Boost.Beast: one coroutine per connection,
// keep-alive, graceful shutdown under a deadline, and the Limits of
// http/limits.hpp on what each client may take. Handlers see plain request
// and response values; Beast stays inside http/*.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/limits.hpp"
#include "util/result.hpp"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;  // filled only when the handler asked for it
  // Stopped when the client goes away while the request is handled, or when
  // the server gives up on it (shutdown deadline passed).
  std::stop_token stop;

  // First value of a header, names compared without regard to case.
  std::optional<std::string_view> Get(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;

  void Set(std::string_view name, std::string value);  // replaces
  void Del(std::string_view name);
};

// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view StatusText(int status);

// The plain-text error form: Content-Type text/plain; charset=utf-8,
// X-Content-Type-Options nosniff, body `message` and a newline.
Response ErrorResponse(int status, std::string_view message);

class Handler {
 public:
  virtual ~Handler() = default;
  // Called with the header block only. A response answers the request without
  // its body being read (e.g. a refused token); nullopt asks the server to read
  // the body and call Handle.
  virtual std::optional<Response> Precheck(const Request& head) {
    (void)head;
    return std::nullopt;
  }
  // May block (it runs off the I/O thread).
  virtual Response Handle(const Request& req) = 0;
  // Largest body this handler accepts; a larger one is answered with 413.
  virtual std::size_t MaxBodyBytes() const { return 1 << 20; }
};

class Server {
 public:
  Server(std::string listen_address, std::shared_ptr<Handler> handler, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves until Shutdown. Returns success when serving ended
  // because of Shutdown, or the error (bad address, address in use, ...).
  util::Status ListenAndServe();

  // Stops accepting, closes idle connections and waits for requests in
  // progress until `deadline`. Returns false when the deadline passed first.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
