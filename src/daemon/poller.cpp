#include "daemon/poller.hpp"

namespace daemon_app {

Poller::Poller(std::stop_token ctx, api::Applier& server, metrics::Metrics& m,
               std::chrono::milliseconds period)
    : ctx_(std::move(ctx)), server_(server), m_(m), period_(period) {}

Poller::~Poller() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Poller::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void Poller::Join() {
  if (thread_.joinable()) thread_.join();
}

void Poller::run() {
  // The process context ends the loop as well as our own stop request.
  std::stop_callback on_cancel(ctx_, [source = stop_]() mutable { source.request_stop(); });
  std::stop_token stop = stop_.get_token();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Ticks keep a fixed rhythm from Start, whatever a poll costs; a poll that
  // overruns a tick skips it rather than catching up.
  auto next = std::chrono::steady_clock::now() + period_;
  while (!stop.stop_requested()) {
    // Nothing notifies the variable: the wait ends at the tick or on a stop request.
    cv.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) break;
    poll();
    auto now = std::chrono::steady_clock::now();
    while (next <= now) next += period_;
  }
}

void Poller::poll() {
  auto states = server_.PeerStates(ctx_);
  if (states) RecordPeerStates(*states, m_);
}

void RecordPeerStates(const std::vector<api::PeerState>& states, metrics::Metrics& m) {
  for (const api::PeerState& p : states) {
    m.SessionUp.Set(p.Address, p.State == "ESTABLISHED" ? 1 : 0);
  }
}

}  // namespace daemon_app
