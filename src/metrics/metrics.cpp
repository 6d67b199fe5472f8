/*
 * The constructor builds three metrics and registers them, in order, in the private registry,
 * aborting on any failure. Handler wraps Gather in an ExpositionHandler through a captured this,
 * so each scrape gathers afresh.
 */
#include "metrics/metrics.hpp"

#include <cstdio>
#include <cstdlib>

#include "metrics/exposition.hpp"

namespace metrics {

namespace {

void MustRegister(Registry& reg, const Collector& c) {
  util::Status st = reg.Register(c);
  if (!st.ok()) {
    std::fprintf(stderr, "metrics: %s\n", st.error().message.c_str());
    // Aborting here means a constructed Metrics always has all three registered.
    std::abort();
  }
}

}  // namespace

Metrics::Metrics()
    : Announced("quellroute_announced", "Currently announced entries by kind.", "kind"),
      SessionUp("quellroute_session_up", "BGP session established (1) per peer.", "peer"),
      ApplyErrs("quellroute_apply_errors_total", "Failed desired-state applies.") {
  MustRegister(reg_, Announced);
  MustRegister(reg_, SessionUp);
  MustRegister(reg_, ApplyErrs);
}

std::shared_ptr<http::Handler> Metrics::Handler(size_t accept_entries) {
  return std::make_shared<ExpositionHandler>([this] { return Gather(); }, accept_entries);
}

std::unique_ptr<Metrics> New() {
  return std::make_unique<Metrics>();
}

}  // namespace metrics
