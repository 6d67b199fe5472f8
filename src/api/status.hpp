#pragma once
// What GET /v0/status shows besides the version and the announced counts: when
// the daemon started, its last apply, and the dead-man timer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace api {

struct LastApply {
  std::chrono::system_clock::time_point time;
  std::string cause;  // "put", or "desired_ttl" for the dead-man timer's withdrawal
  int64_t added = 0;
  int64_t withdrawn = 0;
  util::Status status;
};

struct DaemonStatus {
  std::string version;
  std::chrono::system_clock::time_point started;
  std::optional<LastApply> last_apply;
  // The dead-man timer's setting in seconds (0: off) and, while a PUT set
  // awaits its renewal, the whole seconds left (rounded up).
  int64_t desired_ttl = 0;
  std::optional<int64_t> desired_ttl_left;
};

class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual DaemonStatus Status() = 0;
};

}  // namespace api
