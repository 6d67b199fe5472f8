#include "metrics/negotiation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace metrics {

namespace {

constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoName = "io.prometheus.client.MetricFamily";

struct AcceptEntry {
  std::string type;  // "text/plain", ...
  double q = 1;
  std::map<std::string, std::string, std::less<>> params;
};

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto i = s.find(sep);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return parts;
    s.remove_prefix(i + 1);
  }
}

std::string_view Trim(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view TrimSpaces(std::string_view s) {
  return Trim(s, " ");
}

// A q value that does not parse counts as 0, so the entry sorts last.
double ParseQ(std::string_view s) {
  std::string text(s);
  if (text.empty()) return 0;
  char* end = nullptr;
  double q = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || std::isnan(q)) return 0;
  return q;
}

// "type/subtype;k=v;q=0.5": a lone "*" means "*/*"; malformed ranges are dropped.
bool ParseEntry(std::string_view part, AcceptEntry& out) {
  auto fields = Split(TrimSpaces(part), ';');
  auto range = Split(fields[0], '/');
  std::string_view type = TrimSpaces(range[0]);
  if (range.size() == 1 && type == "*") {
    out.type = "*/*";
  } else if (range.size() == 2) {
    out.type = std::string(type) + "/" + std::string(TrimSpaces(range[1]));
  } else {
    return false;
  }
  for (size_t i = 1; i < fields.size(); ++i) {
    auto eq = fields[i].find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimSpaces(fields[i].substr(0, eq));
    std::string_view value = fields[i].substr(eq + 1);
    if (key == "q") {
      out.q = ParseQ(value);
    } else {
      out.params[std::string(key)] = std::string(TrimSpaces(value));
    }
  }
  return true;
}

std::string_view Param(const AcceptEntry& e, std::string_view key) {
  auto it = e.params.find(key);
  return it == e.params.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

Format Negotiate(std::string_view accept) {
  std::vector<AcceptEntry> entries;
  for (std::string_view part : Split(accept, ',')) {
    AcceptEntry e;
    if (ParseEntry(part, e)) entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AcceptEntry& a, const AcceptEntry& b) { return a.q > b.q; });
  for (const AcceptEntry& e : entries) {
    if (e.type == kProtoType && Param(e, "proto") == kProtoName) {
      std::string_view enc = Param(e, "encoding");
      if (enc == "delimited") return Format::kProtoDelimited;
      if (enc == "text") return Format::kProtoText;
      if (enc == "compact-text") return Format::kProtoCompact;
    }
    std::string_view version = Param(e, "version");
    if (e.type == "text/plain" && (version == "0.0.4" || version.empty())) return Format::kText;
  }
  return Format::kText;
}

std::string_view ContentType(Format f) {
  switch (f) {
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=text";
    case Format::kProtoCompact:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
    case Format::kText:
      break;
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

bool GzipAccepted(std::string_view accept_encoding) {
  for (std::string_view part : Split(accept_encoding, ',')) {
    part = Trim(part, " \t\n\r\v\f");
    if (part == "gzip" || part.starts_with("gzip;")) return true;
  }
  return false;
}

}  // namespace metrics
