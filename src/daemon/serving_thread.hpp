#pragma once
// One HTTP server served on a thread of its own: the common part of the API
// and metrics listener tasks. When serving ends for any reason other than
// Shutdown, `on_failure` runs on the serving thread with the error.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/http.hpp"
#include "util/result.hpp"

namespace daemon_app {

class ServingThread {
 public:
  ServingThread(std::string address, std::shared_ptr<http::Handler> handler, http::Limits limits,
                std::function<void(const util::Error&)> on_failure);
  // Joins the serving thread when it has ended; otherwise leaves it behind (a
  // request stuck past the shutdown deadline). It owns what it uses.
  ~ServingThread();
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  void Start();
  // Stops accepting, closes idle connections and waits for requests in
  // progress and for the serving thread, at most until `deadline`.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace daemon_app
