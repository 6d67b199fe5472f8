#pragma once
// A minimal metrics registry: labelled gauges and an unlabelled counter whose
// values can be set, added to and read from any thread, and a Gather that
// takes a consistent-per-series snapshot for exposition.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace metrics {

enum class MetricType { kCounter, kGauge };

// One series of a gathered family; label_value is unused for unlabelled metrics.
struct Sample {
  std::string label_value;
  double value = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// A snapshot of one metric family. label_name is empty for an unlabelled
// metric; samples are sorted by label value.
struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::string label_name;
  std::vector<Sample> samples;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual const std::string& Name() const = 0;
  virtual Family Collect() const = 0;
};

// A gauge per value of one label. A series appears the first time its label
// value is set and is never removed.
class GaugeVec : public Collector {
 public:
  GaugeVec(std::string name, std::string help, std::string label_name);

  void Set(std::string_view label_value, double v);
  const std::string& Name() const override { return name_; }
  Family Collect() const override;

 private:
  std::string name_, help_, label_name_;
  mutable std::mutex mu_;
  std::map<std::string, double, std::less<>> series_;
};

// A monotonically increasing counter without labels; it exists from the start at 0.
class Counter : public Collector {
 public:
  Counter(std::string name, std::string help);

  void Inc() { Add(1); }
  void Add(double v) { value_.fetch_add(v, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }
  const std::string& Name() const override { return name_; }
  Family Collect() const override;

 private:
  std::string name_, help_;
  std::atomic<double> value_{0};
};

// Holds collectors by reference; they must outlive the registry.
class Registry {
 public:
  // Fails on an invalid or already registered name.
  util::Status Register(const Collector& c);

  // Families with at least one series, sorted by name.
  util::Result<std::vector<Family>> Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<const Collector*> collectors_;
};

// Prometheus metric and label names: [a-zA-Z_:][a-zA-Z0-9_:]* (labels without ':').
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

}  // namespace metrics
