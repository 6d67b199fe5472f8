#pragma once
// The daemon's metrics: a registry of its own holding exactly three metrics,
// and the HTTP handler that serves their Prometheus exposition. All
// operations are safe to call from any thread.
#include <memory>
#include <vector>

#include "http/http.hpp"
#include "metrics/registry.hpp"
#include "util/result.hpp"

namespace metrics {

class Metrics {
 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // quellroute_announced{kind}: currently announced entries per kind.
  GaugeVec Announced;
  // quellroute_session_up{peer}: 1 when the BGP session is established.
  GaugeVec SessionUp;
  // quellroute_apply_errors_total: failed desired-state applies.
  Counter ApplyErrs;

  util::Result<std::vector<Family>> Gather() const { return reg_.Gather(); }

  // Answers every request, whatever its method or path, with the exposition.
  // The handler refers to this Metrics, which must outlive it.
  std::shared_ptr<http::Handler> Handler();

 private:
  Registry reg_;
};

// A fresh Metrics; aborts if the three metrics cannot be registered, which
// would be a programming error.
std::unique_ptr<Metrics> New();

}  // namespace metrics
