#pragma once
// TimedApplier: the Applier the control API uses, over the metered one. It
// passes every call on, keeps what GET /v0/status shows (start time, the last
// apply and its result), and runs the dead-man timer of api.desired_ttl: a
// desired set that is not PUT again within the TTL is withdrawn whole, by an
// apply of the empty set through the same path a PUT takes (so the metrics
// follow), and a WARN line "desired set expired" says so. With the TTL off no
// thread runs and nothing is logged.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "api/status.hpp"
#include "daemon/desired_timer.hpp"
#include "daemon/forwarding_applier.hpp"
#include "util/logger.hpp"

namespace daemon_app {

class TimedApplier : public ForwardingApplier, public api::StatusSource {
 public:
  // `inner` and `log` must outlive the wrapper.
  // `version` is shown as it is.
  TimedApplier(api::Applier& inner, util::Logger& log, std::chrono::seconds ttl,
               std::string version);
  ~TimedApplier() override;
  TimedApplier(const TimedApplier&) = delete;
  TimedApplier& operator=(const TimedApplier&) = delete;

  // Starts the timer's thread when the TTL is on.
  void Start();
  // Stops it; no withdrawal starts afterwards.
  void Stop();

  // Counts as a PUT for the timer, then applies.
  api::ApplyResult ApplyDesired(std::stop_token ctx,
                                const std::vector<announce::Announcement>& desired) override;

  api::DaemonStatus Status() override;

 private:
  void Run(std::stop_token stop);
  // Withdraws the set when the timer is still due; a PUT that came first wins.
  void Expire();
  void Record(const api::ApplyResult& r, const char* cause);

  util::Logger& log_;
  const std::string version_;
  const std::chrono::system_clock::time_point started_;
  // Held across each apply (PUT or expiry), so an expiry decided before a PUT
  // cannot land after it. Taken before state_mu_.
  std::mutex apply_mu_;
  std::mutex state_mu_;  // guards timer_ and last_
  std::condition_variable_any armed_;
  DesiredTimer timer_;
  std::optional<api::LastApply> last_;
  std::jthread thread_;
};

}  // namespace daemon_app
