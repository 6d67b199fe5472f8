/*
 * Every entry point first calls collect, so intervals that ended are turned into summaries in
 * ready_ before anything new is counted. Each tracked source has one entry in counts_ and one in
 * ends_, added and removed together. For example, with a 60 s interval, a source first seen at t=0
 * is logged, two more at t=10 and t=20 are counted, and at t=60 collect yields a count of 2 and
 * starts a new interval ending at t=120.
 */
#include "speaker/source_log_limiter.hpp"

#include <utility>

namespace speaker {

bool SourceLogLimiter::Note(std::string_view source, Time now) {
  collect(now);
  const std::string key(source);
  if (auto it = counts_.find(key); it != counts_.end()) {
    ++it->second.counted;
    return false;
  }
  if (counts_.size() < settings_.max_sources) {
    const Time end = now + settings_.interval;
    counts_.emplace(key, Count{0, end});
    ends_.emplace_back(end, key);
    return true;
  }
  // The shared interval starts with the first untracked connection; later ones join it.
  if (!beyond_) beyond_ = Count{0, now + settings_.interval};
  ++beyond_->counted;
  return false;
}

std::vector<SourceLogLimiter::Summary> SourceLogLimiter::TakeDue(Time now) {
  collect(now);
  return std::exchange(ready_, {});
}

std::optional<SourceLogLimiter::Time> SourceLogLimiter::NextDue() const {
  std::optional<Time> next;
  if (!ends_.empty()) next = ends_.front().first;
  if (beyond_ && (!next || beyond_->end < *next)) next = beyond_->end;
  return next;
}

void SourceLogLimiter::collect(Time now) {
  while (!ends_.empty() && ends_.front().first <= now) {
    std::string source = std::move(ends_.front().second);
    ends_.pop_front();
    auto it = counts_.find(source);
    // The entry always exists, because an ends_ entry and its counts_ entry are added and erased
    // together.
    if (it->second.counted == 0) {
      counts_.erase(it);
      continue;
    }
    ready_.push_back({source, it->second.counted});
    // The new interval starts now, so it ends after every running one.
    it->second = Count{0, now + settings_.interval};
    ends_.emplace_back(it->second.end, std::move(source));
  }
  if (beyond_ && beyond_->end <= now) {
    // Only counted connections start this interval, so it always has one.
    ready_.push_back({"", beyond_->counted});
    beyond_.reset();
  }
}

}  // namespace speaker
