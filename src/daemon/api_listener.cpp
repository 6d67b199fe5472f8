#include "daemon/api_listener.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace daemon_app {

// Shared with the serving thread, so a thread that outlives the listener
// (a request stuck past the shutdown deadline) still finds what it uses.
struct ApiListener::State {
  State(util::Logger& l, std::string addr, std::shared_ptr<http::Handler> h,
        std::function<void()> s)
      : log(l), address(addr), server(std::move(addr), std::move(h)), stop(std::move(s)) {}

  util::Logger& log;
  const std::string address;
  http::Server server;
  std::function<void()> stop;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
};

ApiListener::ApiListener(util::Logger& log, const config::Config& cfg,
                         std::shared_ptr<http::Handler> handler, std::function<void()> stop)
    : state_(std::make_shared<State>(log, cfg.API.Listen, std::move(handler), std::move(stop))) {}

ApiListener::~ApiListener() {
  std::unique_lock lock(state_->mu);
  if (!state_->thread.joinable()) return;
  if (state_->done) {
    lock.unlock();
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
}

void ApiListener::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started) return;
  state_->started = true;
  // Written before the socket is opened, so it appears even when binding fails.
  state_->log.Info("api listening", {{"addr", state_->address}});
  state_->thread = std::thread([st = state_] {
    util::Status served = st->server.ListenAndServe();
    if (!served.ok()) {
      st->log.Error("api", {{"err", served.error().message}});
      st->stop();
    }
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
}

void ApiListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  state_->server.Shutdown(deadline);
  std::unique_lock lock(state_->mu);
  if (!state_->started) return;
  if (state_->cv.wait_until(lock, deadline, [&] { return state_->done; })) {
    lock.unlock();
    if (state_->thread.joinable()) state_->thread.join();
  }
}

}  // namespace daemon_app
