#include "daemon/metrics_listener.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace daemon_app {

// Shared with the serving thread, so a thread that outlives the listener
// (a request stuck past the shutdown deadline) still finds it.
struct MetricsListener::State {
  State(util::Logger& l, std::string address, std::shared_ptr<http::Handler> h)
      : log(l), server(std::move(address), std::move(h)) {}

  util::Logger& log;
  http::Server server;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
};

MetricsListener::MetricsListener(util::Logger& log, std::string address,
                                 std::shared_ptr<http::Handler> h)
    : state_(std::make_shared<State>(log, std::move(address), std::move(h))) {}

MetricsListener::~MetricsListener() {
  std::unique_lock lock(state_->mu);
  if (!state_->thread.joinable()) return;
  if (state_->done) {
    lock.unlock();
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
}

void MetricsListener::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started) return;
  state_->started = true;
  state_->thread = std::thread([st = state_] {
    util::Status served = st->server.ListenAndServe();
    // ListenAndServe reports success when it ended because of Shutdown.
    if (!served.ok()) st->log.Error("metrics", {{"err", served.error().message}});
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
}

void MetricsListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  state_->server.Shutdown(deadline);
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, deadline, [this] { return !state_->started || state_->done; });
}

}  // namespace daemon_app
