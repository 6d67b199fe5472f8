/*
 * Checks the text exposition encoder: how FormatValue renders numbers, and how EncodeText lays out
 * families with HELP and TYPE lines, sorts families and series, and escapes text.
 */
#include "metrics/text_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/metrics.hpp"

namespace metrics {
namespace {

TEST(FormatValue, MatchesGoShortestG) {
  struct Case {
    double v;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation holds up to 999999 and 123456.5 and down to 0.0001; from 1e6 and below 0.0001
  // an exponent with sign and at least two digits is used, with the shortest digits that
  // round-trip. Zero prints "0" whatever its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {2, "2"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},
      {123456.5, "123456.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {1.5e-05, "1.5e-05"},
      {-2.5e-07, "-2.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatValue(c.v), c.want) << "value " << c.want;
  }
}

// Label-keyed families with no series are left out, while the plain counter appears even at 0.
TEST(EncodeText, FreshMetricsExposeOnlyTheCounter) {
  Metrics m;
  auto gathered = m.Gather();
  ASSERT_TRUE(gathered.ok()) << gathered.error().message;
  EXPECT_EQ(EncodeText(gathered.value()),
            "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
            "# TYPE quellroute_apply_errors_total counter\n"
            "quellroute_apply_errors_total 0\n");
}

TEST(EncodeText, AllFamiliesSortedByNameAndSeriesByLabel) {
  Metrics m;
  m.Announced.Set("rtbh", 2);
  m.Announced.Set("flowspec", 0);
  m.SessionUp.Set("10.0.0.2", 0);
  m.SessionUp.Set("10.0.0.10", 1);
  m.SessionUp.Set("2001:db8::1", 1);
  m.SessionUp.Set("10.0.0.2", 1);  // overwrites, never duplicates
  m.ApplyErrs.Inc();
  m.Announced.Set("rtbh", 1500000);
  auto gathered = m.Gather();
  ASSERT_TRUE(gathered.ok());
  EXPECT_EQ(EncodeText(gathered.value()),
            "# HELP quellroute_announced Currently announced entries by kind.\n"
            "# TYPE quellroute_announced gauge\n"
            "quellroute_announced{kind=\"flowspec\"} 0\n"
            "quellroute_announced{kind=\"rtbh\"} 1.5e+06\n"
            "# HELP quellroute_apply_errors_total Failed desired-state applies.\n"
            "# TYPE quellroute_apply_errors_total counter\n"
            "quellroute_apply_errors_total 1\n"
            "# HELP quellroute_session_up BGP session established (1) per peer.\n"
            "# TYPE quellroute_session_up gauge\n"
            "quellroute_session_up{peer=\"10.0.0.10\"} 1\n"
            "quellroute_session_up{peer=\"10.0.0.2\"} 1\n"
            "quellroute_session_up{peer=\"2001:db8::1\"} 1\n");
}

TEST(EncodeText, EscapesHelpAndLabelValues) {
  // HELP text escapes backslash and newline but leaves quotes alone; a label value escapes all
  // three.
  Family f{"x", "a\\b\nc \"q\"", MetricType::kGauge, "l", {{"p\\q\"r\ns", 1}}};
  EXPECT_EQ(EncodeText({f}),
            "# HELP x a\\\\b\\nc \"q\"\n"
            "# TYPE x gauge\n"
            "x{l=\"p\\\\q\\\"r\\ns\"} 1\n");
}

}  // namespace
}  // namespace metrics
