/*
 * Wraps the announcer with a dead-man timer and keeps the last apply for the daemon status. Each
 * ApplyDesired arms the timer and wakes Run, which sleeps until the deadline. If no other PUT
 * comes, Expire applies an empty set, records it as "desired_ttl" and logs a warning. apply_mu_
 * keeps PUTs and expiries from interleaving at the announcer, and state_mu_ guards the timer and
 * the last result.
 */
#include "daemon/timed_applier.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace daemon_app {

TimedApplier::TimedApplier(api::Applier& inner, util::Logger& log, std::chrono::seconds ttl,
                           std::string version)
    : ForwardingApplier(inner),
      log_(log),
      version_(std::move(version)),
      started_(std::chrono::system_clock::now()),
      timer_(ttl) {}

TimedApplier::~TimedApplier() {
  Stop();
}

void TimedApplier::Start() {
  if (!timer_.on() || thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TimedApplier::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

api::ApplyResult TimedApplier::ApplyDesired(std::stop_token ctx,
                                            const std::vector<announce::Announcement>& desired) {
  std::lock_guard apply(apply_mu_);
  {
    std::lock_guard lock(state_mu_);
    // The timer is armed before the apply, so even a failed PUT postpones the expiry.
    timer_.Put(DesiredTimer::Clock::now());
  }
  armed_.notify_all();
  api::ApplyResult r = inner_.ApplyDesired(ctx, desired);
  Record(r, "put");
  return r;
}

void TimedApplier::Record(const api::ApplyResult& r, const char* cause) {
  std::lock_guard lock(state_mu_);
  last_ = api::LastApply{std::chrono::system_clock::now(), cause, r.added, r.withdrawn, r.status};
}

api::DaemonStatus TimedApplier::Status() {
  std::lock_guard lock(state_mu_);
  api::DaemonStatus s;
  s.version = version_;
  s.started = started_;
  s.last_apply = last_;
  s.desired_ttl = timer_.ttl().count() > 0 ? timer_.ttl().count() : 0;
  if (timer_.on()) s.desired_ttl_left = timer_.SecondsLeft(DesiredTimer::Clock::now());
  return s;
}

void TimedApplier::Run(std::stop_token stop) {
  std::unique_lock lock(state_mu_);
  while (!stop.stop_requested()) {
    const auto deadline = timer_.Deadline();
    if (!deadline) {
      armed_.wait(lock, stop, [&] { return timer_.Deadline().has_value(); });
      continue;
    }
    // Woken early by a PUT that moved the deadline: wait for the new one.
    if (armed_.wait_until(lock, stop, *deadline, [&] { return timer_.Deadline() != deadline; })) {
      continue;
    }
    if (stop.stop_requested()) break;
    lock.unlock();
    // state_mu_ is released first because Expire takes apply_mu_, and a PUT holds apply_mu_ while
    // it waits for state_mu_.
    Expire();
    lock.lock();
  }
}

void TimedApplier::Expire() {
  std::lock_guard apply(apply_mu_);
  std::optional<DesiredTimer::Clock::duration> ago;
  {
    std::lock_guard lock(state_mu_);
    // TakeDue checks again under the lock, so a PUT that arrived after the wake-up re-arms the
    // timer and nothing expires.
    ago = timer_.TakeDue(DesiredTimer::Clock::now());
  }
  if (!ago) return;
  // An empty desired set withdraws everything, and a default stop_token is never cancelled.
  const api::ApplyResult r = inner_.ApplyDesired(std::stop_token{}, {});
  Record(r, "desired_ttl");
  const std::string since = fmt::format(
      "{:.3f}s", std::chrono::duration_cast<std::chrono::duration<double>>(*ago).count());
  if (r.status.ok()) {
    log_.Warn("desired set expired", {{"desired_ttl", timer_.ttl().count()},
                                      {"last_put_ago", since},
                                      {"withdrawn", r.withdrawn}});
  } else {
    log_.Warn("desired set expired", {{"desired_ttl", timer_.ttl().count()},
                                      {"last_put_ago", since},
                                      {"withdrawn", r.withdrawn},
                                      {"err", r.status.error().message}});
  }
}

}  // namespace daemon_app
