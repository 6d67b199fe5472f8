#pragma once
// The optional metrics listener: serves one handler (the Prometheus exposition)
// on an address of its own, on a thread of its own. A failure to serve (a
// malformed address, an address in use) is logged once as "metrics" and the
// daemon runs on without it.
#include <chrono>
#include <memory>
#include <string>

#include "daemon/serving_thread.hpp"
#include "http/http.hpp"
#include "util/logger.hpp"

namespace daemon_app {

class MetricsListener {
 public:
  // `log` must outlive the listener's thread, i.e. live for the process.
  MetricsListener(util::Logger& log, std::string address, std::shared_ptr<http::Handler> h,
                  http::Limits limits = {});
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  void Start();
  // Stops accepting, closes idle connections and waits for requests in
  // progress and for the serving thread, at most until `deadline`.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  ServingThread serving_;
};

}  // namespace daemon_app
