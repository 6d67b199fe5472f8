/*
 * Validates Prometheus names and implements the two collectors and the registry that gathers them.
 * Register checks the name and rejects duplicates under the registry mutex, storing only a
 * pointer. Gather calls every collector's Collect under that same lock, checks label names, drops
 * families without samples and sorts the rest by name. GaugeVec guards its series map with its own
 * mutex, so Set and Collect may run on different threads.
 */
#include "metrics/registry.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace metrics {

namespace {

// Letters and '_' are allowed anywhere, ':' only when allowed, and digits only after the first
// character, so "9x" fails and "x9" passes.
bool NameChar(char c, bool first, bool allow_colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (allow_colon && c == ':') return true;
  return !first && c >= '0' && c <= '9';
}

bool ValidName(std::string_view name, bool allow_colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!NameChar(name[i], i == 0, allow_colon)) return false;
  }
  return true;
}

}  // namespace

bool ValidMetricName(std::string_view name) {
  return ValidName(name, true);
}
bool ValidLabelName(std::string_view name) {
  return ValidName(name, false);
}

GaugeVec::GaugeVec(std::string name, std::string help, std::string label_name)
    : name_(std::move(name)), help_(std::move(help)), label_name_(std::move(label_name)) {}

void GaugeVec::Set(std::string_view label_value, double v) {
  std::lock_guard lock(mu_);
  // The transparent comparator lets the string_view be looked up directly; a std::string is built
  // only for a new series.
  auto it = series_.find(label_value);
  if (it == series_.end()) {
    series_.emplace(std::string(label_value), v);
  } else {
    it->second = v;
  }
}

Family GaugeVec::Collect() const {
  // Only series_ is guarded by mu_, so the other fields are copied before locking.
  Family f{name_, help_, MetricType::kGauge, label_name_, {}};
  std::lock_guard lock(mu_);
  f.samples.reserve(series_.size());
  // std::map iteration yields samples sorted by label value, as Family promises.
  for (const auto& [label_value, v] : series_) f.samples.push_back({label_value, v});
  return f;
}

Counter::Counter(std::string name, std::string help)
    : name_(std::move(name)), help_(std::move(help)) {}

Family Counter::Collect() const {
  // Always one sample with an empty label value, so Gather never drops a counter as empty.
  return Family{name_, help_, MetricType::kCounter, "", {{"", Value()}}};
}

util::Status Registry::Register(const Collector& c) {
  if (!ValidMetricName(c.Name())) {
    return util::Error{fmt::format("invalid metric name {:?}", c.Name())};
  }
  std::lock_guard lock(mu_);
  for (const Collector* have : collectors_) {
    if (have->Name() == c.Name()) {
      return util::Error{
          fmt::format("duplicate metrics collector registration attempted: {}", c.Name())};
    }
  }
  collectors_.push_back(&c);
  return util::Status::Ok();
}

util::Result<std::vector<Family>> Registry::Gather() const {
  std::vector<Family> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(collectors_.size());
    for (const Collector* c : collectors_) {
      Family f = c->Collect();
      // One bad label name fails the whole gather, and the families collected so far are
      // discarded.
      if (!f.label_name.empty() && !ValidLabelName(f.label_name)) {
        return util::Error{
            fmt::format("metric {} has invalid label name {:?}", f.name, f.label_name)};
      }
      if (!f.samples.empty()) out.push_back(std::move(f));
    }
  }
  // Sorting runs on the local copies after the lock is released.
  std::sort(out.begin(), out.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  return out;
}

}  // namespace metrics
