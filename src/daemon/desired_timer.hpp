#pragma once
// DesiredTimer: the dead-man timer's bookkeeping (api.desired_ttl). Each PUT
// that reaches the announcer arms it for the TTL; once the TTL has passed
// without another, it is due, and taking it disarms it until the next PUT.
// The caller gives the time, so the logic runs on any clock.
#include <chrono>
#include <optional>

namespace daemon_app {

class DesiredTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // A TTL of zero or less: off (never armed, never due).
  explicit DesiredTimer(std::chrono::seconds ttl) : ttl_(ttl) {}

  bool on() const { return ttl_.count() > 0; }
  std::chrono::seconds ttl() const { return ttl_; }

  // A desired set was PUT at `now` (an unchanged set counts).
  void Put(Clock::time_point now) {
    if (on()) last_put_ = now;
  }

  // When the timer is armed, the moment it becomes due.
  std::optional<Clock::time_point> Deadline() const {
    if (!last_put_) return std::nullopt;
    return *last_put_ + ttl_;
  }

  // When due at `now`: disarms and returns how long ago the last PUT came.
  std::optional<Clock::duration> TakeDue(Clock::time_point now) {
    if (!last_put_ || now < *last_put_ + ttl_) return std::nullopt;
    const Clock::duration ago = now - *last_put_;
    last_put_.reset();
    return ago;
  }

  // Whole seconds until due, rounded up (0 once due); nullopt while unarmed.
  std::optional<int64_t> SecondsLeft(Clock::time_point now) const {
    if (!last_put_) return std::nullopt;
    const auto left = *last_put_ + ttl_ - now;
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::ceil<std::chrono::seconds>(left).count();
  }

 private:
  std::chrono::seconds ttl_;
  std::optional<Clock::time_point> last_put_;
};

}  // namespace daemon_app
