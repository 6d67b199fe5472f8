#include "daemon/metrics_listener.hpp"

namespace daemon_app {

MetricsListener::MetricsListener(util::Logger& log, std::string address,
                                 std::shared_ptr<http::Handler> h, http::Limits limits)
    : serving_(std::move(address), std::move(h), limits, [&log](const util::Error& err) {
        // Logged once; the daemon runs on without a metrics listener.
        log.Error("metrics", {{"err", err.message}});
      }) {}

void MetricsListener::Start() {
  serving_.Start();
}

void MetricsListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  serving_.Shutdown(deadline);
}

}  // namespace daemon_app
