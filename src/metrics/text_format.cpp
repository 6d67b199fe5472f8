/*
 * Writes families in the Prometheus text format. Each family gets a HELP line with its help
 * escaped, a TYPE line, and one line per sample with the label value escaped and quoted.
 * FormatValue decides between scientific and fixed notation from the exponent of the shortest
 * scientific text, matching the reference client's output.
 */
#include "metrics/text_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace metrics {

namespace {

// The decimal exponent of a scientific-notation text such as "1.5e-05".
int ExponentOf(std::string_view sci) {
  // The '+' is skipped because std::from_chars rejects a leading plus sign. For example, "1e+06"
  // gives 6 and "1.5e-05" gives -5.
  auto e = sci.find('e');
  int exp = 0;
  const char* first = sci.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, sci.data() + sci.size(), exp);
  return exp;
}

// Backslash and newline are always escaped; the double quote is escaped only when escape_quote is
// set, which EncodeText does for label values but not for help text.
void AppendEscaped(std::string& out, std::string_view s, bool escape_quote) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && escape_quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Both +0 and -0 compare equal to 0, so negative zero prints as "0".
  if (v == 0) return "0";
  char buf[64];
  // Shortest round-trip digits; to_chars writes at least two exponent digits,
  // as Go does.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  int exp = ExponentOf(text);
  // For example, 1e6 has exponent 6 and stays "1e+06". 123.5 has exponent 2 and is rewritten in
  // fixed notation as "123.5", since fixed without precision is also shortest round-trip.
  if (exp < -4 || exp >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

std::string EncodeText(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    out += "# HELP ";
    out += f.name;
    out.push_back(' ');
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += f.type == MetricType::kCounter ? " counter\n" : " gauge\n";
    for (const Sample& s : f.samples) {
      out += f.name;
      if (!f.label_name.empty()) {
        out.push_back('{');
        out += f.label_name;
        out += "=\"";
        AppendEscaped(out, s.label_value, true);
        out += "\"}";
      }
      out.push_back(' ');
      out += FormatValue(s.value);
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace metrics
