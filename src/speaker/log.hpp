#pragma once
// The speaker's own log lines on standard error, separate from the daemon's
// logger: events of neighbours and sessions at info level and above.
//   time=2026-03-01T10:15:30.123Z level=info msg="session up" address=192.0.2.1
// Fields are written in key order. On a terminal the lines are coloured and
// abbreviated instead:  INFO[0012] session up  address=192.0.2.1
// Each line is one write(2), made under a lock, so lines never interleave.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace speaker::log {

enum class Level { kDebug, kInfo, kWarn, kError };

struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// key=value text: time (UTC, milliseconds), level, msg, then the fields sorted
// by key; values quoted when they are empty or hold a space, '=', '"' or a
// control character.
std::string FormatPlain(int64_t unix_millis, Level level, std::string_view msg, Fields fields);
// Terminal form: short coloured level word, seconds since start, message
// padded, fields sorted by key with coloured keys.
std::string FormatTerminal(int64_t seconds_since_start, Level level, std::string_view msg,
                           Fields fields);

// Writes to standard error; lines below info are dropped.
void Write(Level level, std::string_view msg, Fields fields = {});
inline void Info(std::string_view msg, Fields fields = {}) {
  Write(Level::kInfo, msg, std::move(fields));
}
inline void Warn(std::string_view msg, Fields fields = {}) {
  Write(Level::kWarn, msg, std::move(fields));
}
inline void Debug(std::string_view msg, Fields fields = {}) {
  Write(Level::kDebug, msg, std::move(fields));
}

}  // namespace speaker::log
