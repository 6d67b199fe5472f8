#pragma once
// The daemon's metrics: a registry of its own holding exactly three metrics,
// and the HTTP handler that serves their Prometheus exposition. All
// operations are safe to call from any thread.
#include <memory>
#include <vector>

#include "http/http.hpp"
#include "metrics/negotiation.hpp"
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

  // Answers every request, whatever its method or path, with the exposition,
  // looking at no more than `accept_entries` entries of an Accept header.
  // The handler refers to this Metrics, which must outlive it.
  std::shared_ptr<http::Handler> Handler(size_t accept_entries = kAcceptEntries);

 private:
  Registry reg_;
};

// A fresh Metrics; aborts if the three metrics cannot be registered, which
// would be a programming error.
std::unique_ptr<Metrics> New();

}  // namespace metrics
