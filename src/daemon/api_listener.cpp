/*
 * Serves the control API on a ServingThread, adding an "api listening" log line on start and a
 * failure callback that logs the error and then calls stop.
 */
#include "daemon/api_listener.hpp"

#include <string>

namespace daemon_app {

ApiListener::ApiListener(util::Logger& log, const config::Config& cfg,
                         std::shared_ptr<http::Handler> handler, http::Limits limits,
                         std::function<void()> stop)
    : log_(log),
      address_(cfg.API.Listen),
      serving_(cfg.API.Listen, std::move(handler), limits,
               [&log, stop = std::move(stop)](const util::Error& err) {
                 // The failure is logged before stop is called, so its reason appears in the log
                 // ahead of the shutdown messages.
                 log.Error("api", {{"err", err.message}});
                 stop();
               }) {}

void ApiListener::Start() {
  // Written before the socket is opened, so it appears even when binding fails.
  log_.Info("api listening", {{"addr", address_}});
  serving_.Start();
}

void ApiListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  // Forwards the deadline to the serving thread.
  serving_.Shutdown(deadline);
}

}  // namespace daemon_app
