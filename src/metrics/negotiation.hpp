#pragma once
// Choosing the exposition format from a scrape's Accept header, and whether to
// gzip from its Accept-Encoding header, as Prometheus scrapers expect.
#include <cstddef>
#include <string_view>

namespace metrics {

// Entries of an Accept header looked at unless the configuration says
// otherwise (metrics_accept_entries); scrapers send a handful.
inline constexpr size_t kAcceptEntries = 64;

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompact };

// Entries are taken by q (default 1), equal q in the order written. The first
// entry naming a served format wins: the protocol-buffer media type with
// proto=io.prometheus.client.MetricFamily and encoding delimited, text or
// compact-text, or text/plain with version 0.0.4 or no version. Otherwise text.
// Only the first `max_entries` entries are looked at; the rest of the header
// is not read. Memory use does not grow with the header.
Format Negotiate(std::string_view accept, size_t max_entries = kAcceptEntries);

// The Content-Type value of a format.
std::string_view ContentType(Format f);

// True when an entry, trimmed of white space, is exactly "gzip" or begins
// with "gzip;".
bool GzipAccepted(std::string_view accept_encoding);

}  // namespace metrics
