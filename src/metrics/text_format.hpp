#pragma once
// The Prometheus text exposition format, version 0.0.4.
#include <string>
#include <vector>

#include "metrics/registry.hpp"

namespace metrics {

// A sample value as the reference Go client writes it (strconv 'g', shortest
// round-trip digits): exponent form when the decimal exponent is below -4 or
// at least 6 ("1e+06", "1.5e-05"), plain digits otherwise; "+Inf", "-Inf",
// "NaN"; negative zero as "0".
std::string FormatValue(double v);

// HELP and TYPE lines, then one line per series, for every family in order.
std::string EncodeText(const std::vector<Family>& families);

}  // namespace metrics
