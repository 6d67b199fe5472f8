#pragma once
// Frees large values on a thread of its own, so that a request that is done
// with one (the decoded list of a PUT of 100,000 entries takes milliseconds
// to destroy) answers without waiting for it. It holds at most one value: a
// value handed over while another is still being freed is destroyed by the
// caller, as it would have been without this.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace util {

template <class T>
class Releaser {
 public:
  Releaser() : thread_([this](std::stop_token stop) { Run(stop); }) {}
  ~Releaser() {
    thread_.request_stop();
    cv_.notify_one();
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  void Release(T value) {
    {
      std::lock_guard lock(mu_);
      if (slot_ || busy_) return;  // `value` is destroyed here, by the caller
      slot_.emplace(std::move(value));
    }
    cv_.notify_one();
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (cv_.wait(lock, stop, [&] { return slot_.has_value(); })) {
      std::optional<T> value = std::move(slot_);
      slot_.reset();
      busy_ = true;
      lock.unlock();
      value.reset();  // the slow part, with the lock free
      lock.lock();
      busy_ = false;
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;
  bool busy_ = false;
  std::jthread thread_;  // last: starts after, and stops before, the members it uses
};

}  // namespace util
