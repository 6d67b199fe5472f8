/*
 * Parses listen addresses, formats Date values, and runs blocking jobs on detached threads. Submit
 * queues a job under the shared mutex and starts a worker only when queued jobs outnumber idle
 * ones and the cap allows; workers pop and run jobs with the lock released. Workers hold State
 * through shared_ptr, so it outlives the pool; the destructor drops queued jobs and wakes every
 * worker so it exits.
 */
#include "http/server_support.hpp"

#include <fmt/format.h>

#include <charconv>
#include <thread>

namespace http {
namespace {

util::Error AddrError(std::string_view addr, std::string_view why) {
  return util::Error{fmt::format("listen tcp: address {}: {}", addr, why)};
}

void WorkerLoop(std::shared_ptr<BlockingPool::State> st) {
  std::unique_lock lock(st->mu);
  for (;;) {
    ++st->idle;
    st->cv.wait(lock, [&] { return st->closing || !st->queue.empty(); });
    --st->idle;
    if (st->closing) break;
    auto job = std::move(st->queue.front());
    st->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release captures before taking the lock again
    lock.lock();
  }
  --st->threads;
}

}  // namespace

util::Result<ListenTarget> ParseListenAddress(std::string_view addr) {
  std::string_view host;
  std::string_view port;
  // The last colon splits off the port, so "[::1]:80" gives host "::1" and port 80.
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return AddrError(addr, "missing port in address");
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return AddrError(addr, "missing ']' in address");
    if (close + 1 != colon) {
      // For "[::1]" the last colon is inside the brackets and ']' ends the string, so the port is
      // missing.
      if (close + 1 == addr.size()) return AddrError(addr, "missing port in address");
      return AddrError(addr, "unexpected ']' in address");
    }
    host = addr.substr(1, close - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return AddrError(addr, "too many colons in address");
    }
  }
  port = addr.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty()) {
    value = 0;  // ":" alone asks for any free port, as in Go
  } else if (ec != std::errc() || end != port.data() + port.size()) {
    return util::Error{fmt::format("listen tcp: lookup tcp/{}: unknown port", port)};
  } else if (value > 65535) {
    return AddrError(port, "invalid port");
  }
  return ListenTarget{std::string(host), static_cast<uint16_t>(value)};
}

std::string FormatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

BlockingPool::BlockingPool(size_t max_threads)
    : st_(std::make_shared<State>()), max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(st_->mu);
  st_->closing = true;
  st_->queue.clear();
  st_->cv.notify_all();
}

void BlockingPool::Submit(std::function<void()> job) {
  std::lock_guard lock(st_->mu);
  if (st_->closing) return;
  st_->queue.push_back(std::move(job));
  // With one idle worker and two queued jobs, a thread is started if fewer than max_threads_
  // exist.
  if (st_->idle < st_->queue.size() && st_->threads < max_threads_) {
    ++st_->threads;
    std::thread(WorkerLoop, st_).detach();
  }
  st_->cv.notify_one();
}

}  // namespace http
