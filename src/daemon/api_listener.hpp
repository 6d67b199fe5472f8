#pragma once
// The control API listener task: logs "api listening", serves the API handler
// on api.listen on a thread of its own, and when serving fails (an address that
// cannot be bound, a listener fault) logs ERROR "api" and stops the daemon.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "daemon/serving_thread.hpp"
#include "http/http.hpp"
#include "util/logger.hpp"

namespace daemon_app {

class ApiListener {
 public:
  // `log` must live for the process; `stop` cancels the process context.
  ApiListener(util::Logger& log, const config::Config& cfg, std::shared_ptr<http::Handler> handler,
              http::Limits limits, std::function<void()> stop);
  ApiListener(const ApiListener&) = delete;
  ApiListener& operator=(const ApiListener&) = delete;

  void Start();
  // Stops accepting, closes idle connections and lets requests in progress
  // finish, at most until `deadline`.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  util::Logger& log_;
  std::string address_;
  ServingThread serving_;
};

}  // namespace daemon_app
