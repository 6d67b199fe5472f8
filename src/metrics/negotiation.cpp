#include "metrics/negotiation.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace metrics {

namespace {

constexpr std::string_view kProtoSubtype = "vnd.google.protobuf";
constexpr std::string_view kProtoName = "io.prometheus.client.MetricFamily";

// Calls `each` with every piece of `s` between separators, in order,
// without keeping them: memory stays the same whatever the header holds.
// Stops early when `each` returns false.
template <class F>
void ForEachPiece(std::string_view s, char sep, F&& each) {
  for (;;) {
    const auto i = s.find(sep);
    if (!each(s.substr(0, i)) || i == std::string_view::npos) return;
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

// What one entry of the header asks for: its media range split in two, its q
// and the three parameters that matter here (the last of each name counts).
struct AcceptEntry {
  std::string_view type, subtype;
  double q = 1;
  std::string_view proto, encoding, version;
};

// "type/subtype;k=v;q=0.5". False for a malformed range (a lone "*" stands
// for "*/*", which serves nothing here).
bool ParseEntry(std::string_view part, AcceptEntry& out) {
  part = TrimSpaces(part);
  const std::string_view range = part.substr(0, part.find(';'));
  const auto slash = range.find('/');
  if (slash == std::string_view::npos) return TrimSpaces(range) == "*";
  if (range.find('/', slash + 1) != std::string_view::npos) return false;
  out.type = TrimSpaces(range.substr(0, slash));
  out.subtype = TrimSpaces(range.substr(slash + 1));
  if (range.size() == part.size()) return true;
  ForEachPiece(part.substr(range.size() + 1), ';', [&](std::string_view field) {
    auto eq = field.find('=');
    if (eq == std::string_view::npos) return true;
    std::string_view key = TrimSpaces(field.substr(0, eq));
    std::string_view value = field.substr(eq + 1);
    if (key == "q") {
      out.q = ParseQ(value);
    } else if (key == "proto") {
      out.proto = TrimSpaces(value);
    } else if (key == "encoding") {
      out.encoding = TrimSpaces(value);
    } else if (key == "version") {
      out.version = TrimSpaces(value);
    }
    return true;
  });
  return true;
}

// The format an entry names, if it names one that is served.
std::optional<Format> Served(const AcceptEntry& e) {
  if (e.type == "application" && e.subtype == kProtoSubtype && e.proto == kProtoName) {
    if (e.encoding == "delimited") return Format::kProtoDelimited;
    if (e.encoding == "text") return Format::kProtoText;
    if (e.encoding == "compact-text") return Format::kProtoCompact;
  }
  if (e.type == "text" && e.subtype == "plain" && (e.version == "0.0.4" || e.version.empty())) {
    return Format::kText;
  }
  return std::nullopt;
}

}  // namespace

// Taking the entries by q, equal q in the order written, and the first that
// names a served format, is the same as taking the served entry of the highest
// q that comes first: one pass, nothing kept but the best so far.
Format Negotiate(std::string_view accept, size_t max_entries) {
  std::optional<Format> best;
  double best_q = 0;
  size_t seen = 0;
  ForEachPiece(accept, ',', [&](std::string_view part) {
    if (seen++ == max_entries) return false;
    AcceptEntry e;
    if (!ParseEntry(part, e)) return true;
    if (auto f = Served(e); f && (!best || e.q > best_q)) {
      best = f;
      best_q = e.q;
    }
    return true;
  });
  return best.value_or(Format::kText);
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
  bool gzip = false;
  ForEachPiece(accept_encoding, ',', [&](std::string_view part) {
    part = Trim(part, " \t\n\r\v\f");
    gzip = part == "gzip" || part.starts_with("gzip;");
    return !gzip;
  });
  return gzip;
}

}  // namespace metrics
