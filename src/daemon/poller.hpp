#pragma once
// The neighbour-state poller: every period (15 s in the daemon) it asks the
// announcer for the neighbour states and sets quellroute_session_up per
// neighbour, 1 for "ESTABLISHED" and 0 otherwise. The first poll comes one
// period after Start; neighbours missing from a poll keep their last value.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "api/applier.hpp"
#include "metrics/metrics.hpp"

namespace daemon_app {

class Poller {
 public:
  static constexpr std::chrono::milliseconds kPeriod{15000};

  // Runs until `ctx` is stopped or the Poller is destroyed. `server` and `m`
  // must outlive the Poller.
  Poller(std::stop_token ctx, api::Applier& server, metrics::Metrics& m,
         std::chrono::milliseconds period = kPeriod);
  ~Poller();  // stops the thread and waits for a poll in progress
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  void Start();
  // Waits for the polling thread to end, which it does once `ctx` is stopped.
  void Join();

 private:
  void run();
  void poll();

  std::stop_token ctx_;
  api::Applier& server_;
  metrics::Metrics& m_;
  std::chrono::milliseconds period_;
  std::stop_source stop_;
  std::thread thread_;
};

// One poll's effect on the gauge.
void RecordPeerStates(const std::vector<api::PeerState>& states, metrics::Metrics& m);

}  // namespace daemon_app
