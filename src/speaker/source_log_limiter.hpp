#pragma once
// Keeps the speaker's log readable under a flood of refused connections: the
// first connection from a source is logged in full, later ones only counted,
// and each source's count is written once per interval while it keeps coming.
// A source quiet for a whole interval is forgotten (its next connection is
// logged in full again). At most `max_sources` sources are tracked; sources
// beyond them share one count. So a flood from any number of addresses yields
// at most 2 * max_sources + 1 lines per interval, and the table's memory is
// bounded. Pure: the caller passes the time and writes the lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace speaker {

class SourceLogLimiter {
 public:
  using Time = std::chrono::steady_clock::time_point;

  struct Settings {
    std::chrono::milliseconds interval{60'000};
    size_t max_sources = 1024;
  };

  // Connections counted, not logged, during an interval that has ended.
  struct Summary {
    std::string source;  // empty: the sources beyond the tracked ones
    uint64_t count = 0;
  };

  explicit SourceLogLimiter(Settings s) : settings_(s) {}

  const Settings& settings() const { return settings_; }

  // One refused connection from `source` at `now`: true when it is to be
  // logged in full (the source is new), false when it was only counted.
  bool Note(std::string_view source, Time now);

  // The counts of the intervals that have ended by `now`, oldest first.
  std::vector<Summary> TakeDue(Time now);

  // When the next interval ends, if any is running; TakeDue has something to
  // do from then on.
  std::optional<Time> NextDue() const;

  size_t Tracked() const { return counts_.size(); }

 private:
  struct Count {
    uint64_t counted = 0;  // since the interval began
    Time end;
  };

  // Ends every interval that is over: a count goes to ready_ and its source
  // starts a new interval; a source with nothing counted is forgotten.
  void collect(Time now);

  Settings settings_;
  std::unordered_map<std::string, Count> counts_;
  // Sources by the end of their interval. Intervals all have the same length
  // and begin in time order, so the oldest end is always at the front.
  std::deque<std::pair<Time, std::string>> ends_;
  std::optional<Count> beyond_;  // the untracked sources, while their interval runs
  std::vector<Summary> ready_;
};

}  // namespace speaker
