/*
 * Runs one http::Server's ListenAndServe on a thread that shares ownership of State, so a detached
 * thread keeps the server and the callback alive. Shutdown stops the server, then waits for the
 * done flag and joins only if it is set before the deadline.
 */
#include "daemon/serving_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace daemon_app {

// Shared with the serving thread, so a thread that outlives its owner still
// finds what it uses.
struct ServingThread::State {
  State(std::string address, std::shared_ptr<http::Handler> h, http::Limits limits,
        std::function<void(const util::Error&)> f)
      : server(std::move(address), std::move(h), limits), on_failure(std::move(f)) {}

  http::Server server;
  std::function<void(const util::Error&)> on_failure;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  // started makes a second Start a no-op; the thread sets done under mu once serving has returned.
  bool started = false;
  bool done = false;
};

ServingThread::ServingThread(std::string address, std::shared_ptr<http::Handler> handler,
                             http::Limits limits,
                             std::function<void(const util::Error&)> on_failure)
    : state_(std::make_shared<State>(std::move(address), std::move(handler), limits,
                                     std::move(on_failure))) {}

ServingThread::~ServingThread() {
  std::unique_lock lock(state_->mu);
  if (!state_->thread.joinable()) return;
  if (state_->done) {
    lock.unlock();
    state_->thread.join();
  } else {
    // Detaching leaves the thread running on its own State reference. Destroying a joinable
    // std::thread would terminate the process instead.
    state_->thread.detach();
  }
}

void ServingThread::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started) return;
  state_->started = true;
  state_->thread = std::thread([st = state_] {
    // ListenAndServe reports success when it ended because of Shutdown.
    util::Status served = st->server.ListenAndServe();
    if (!served.ok()) st->on_failure(served.error());
    std::lock_guard lock(st->mu);
    st->done = true;
    st->cv.notify_all();
  });
}

void ServingThread::Shutdown(std::chrono::steady_clock::time_point deadline) {
  state_->server.Shutdown(deadline);
  std::unique_lock lock(state_->mu);
  if (!state_->started) return;
  if (state_->cv.wait_until(lock, deadline, [&] { return state_->done; })) {
    lock.unlock();
    if (state_->thread.joinable()) state_->thread.join();
  }
}

}  // namespace daemon_app
