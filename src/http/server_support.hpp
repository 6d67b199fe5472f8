#pragma once
// Pure pieces of the HTTP server, kept apart from Beast so they are cheap to
// compile and test: listen-address parsing, the Date header, and the pool of
// threads that runs blocking handlers off the I/O thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace http {

struct ListenTarget {
  std::string host;  // empty: every local address
  uint16_t port = 0;
};

// Splits "host:port", "[v6]:port" or ":port" as Go's net.Listen does, with its
// messages: "listen tcp: address 127.0.0.1: missing port in address".
util::Result<ListenTarget> ParseListenAddress(std::string_view addr);

// "Mon, 02 Jan 2006 15:04:05 GMT" (RFC 7231 IMF-fixdate).
std::string FormatHTTPDate(std::time_t t);

// Runs jobs on threads it starts on demand, up to `max_threads` at once; a job
// waits in the queue only when every thread is busy. Threads that outlive the
// pool (a job still blocking) detach and end when their job does.
class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void Submit(std::function<void()> job);

  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    bool closing = false;
  };

 private:
  std::shared_ptr<State> st_;
  size_t max_threads_;
};

}  // namespace http
