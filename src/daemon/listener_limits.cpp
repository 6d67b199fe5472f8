/*
 * Converts the configured listener limits into http::Limits, clamping each value into a usable
 * range. It also shares the process's descriptor limit between the two listeners:
 * RaiseOpenFileLimit gives the limit, ReservedDescriptors takes out what the BGP side needs, and
 * FitConnectionLimits scales both caps into the rest.
 */
#include "daemon/listener_limits.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace daemon_app {
namespace {

// Ten years: beyond it a time limit is as good as none, and the clock's
// arithmetic stays far from overflow.
constexpr int64_t kMaxSeconds = int64_t{10} * 365 * 24 * 3600;

// A negative value becomes 0 and anything past ten years is capped, so -5 gives 0 ms and 5 gives
// 5000 ms.
std::chrono::milliseconds Seconds(int64_t s) {
  return std::chrono::seconds(std::clamp<int64_t>(s, 0, kMaxSeconds));
}

// A negative size becomes 0 instead of wrapping to a huge size_t.
size_t Size(int64_t v) {
  return static_cast<size_t>(std::max<int64_t>(v, 0));
}

}  // namespace

http::Limits ToHttpLimits(const config::ListenerLimits& l) {
  http::Limits out;
  out.header_timeout = Seconds(l.HeaderTimeoutSeconds);
  out.idle_timeout = Seconds(l.IdleTimeoutSeconds);
  out.body_timeout = Seconds(l.BodyTimeoutSeconds);
  out.write_timeout = Seconds(l.WriteTimeoutSeconds);
  out.drain_timeout = Seconds(l.DrainTimeoutSeconds);
  out.drain_bytes = Size(l.DrainBytes);
  out.max_connections = Size(l.MaxConnections);
  out.header_memory = Size(l.HeaderMemoryBytes);
  out.chunk_overhead = Size(l.ChunkOverheadBytes);
  return out;
}

uint64_t RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(rl.rlim_cur);
}

uint64_t ReservedDescriptors(size_t peers) {
  return 128 + 4 * static_cast<uint64_t>(peers);
}

bool FitConnectionLimits(uint64_t open_files, size_t peers, size_t& api, size_t& metrics) {
  const uint64_t reserve = ReservedDescriptors(peers);
  // When the reserve leaves 2 or fewer descriptors, the listeners still get 2 between them.
  const uint64_t room = open_files > reserve + 2 ? open_files - reserve : 2;
  const uint64_t wanted = static_cast<uint64_t>(api) + metrics;
  if (wanted <= room) return false;
  // Each share is room*n/wanted rounded down, but at least 1 for a nonzero limit. With room 300,
  // api 400 and metrics 200, api becomes 200 and metrics 100.
  const auto share = [&](size_t n) {
    return n == 0 ? size_t{0} : static_cast<size_t>(std::max<uint64_t>(1, room * n / wanted));
  };
  api = share(api);
  metrics = share(metrics);
  return true;
}

}  // namespace daemon_app
