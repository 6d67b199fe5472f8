/*
 * Builds the response to a scrape from gathered families. A gathering or gzip failure becomes a
 * 500 plain-text error. Otherwise the Accept value picks the format, the families are encoded, and
 * the body is gzipped when Accept-Encoding allows it. ExpositionHandler reads those header values
 * from each request and gathers anew every time. Precheck answers before the body is read only
 * when Content-Length announces more than kMaxBodyBytes.
 */
#include "metrics/exposition.hpp"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "metrics/gzip.hpp"
#include "metrics/negotiation.hpp"
#include "metrics/protobuf.hpp"
#include "metrics/text_format.hpp"

namespace metrics {

namespace {

// Format::kText, and any value the switch does not list, encodes as text.
std::string Encode(Format f, const std::vector<Family>& families) {
  switch (f) {
    case Format::kProtoDelimited:
      return EncodeProtoDelimited(families);
    case Format::kProtoText:
      return EncodeProtoText(families);
    case Format::kProtoCompact:
      return EncodeProtoCompact(families);
    case Format::kText:
      break;
  }
  return EncodeText(families);
}

http::Response ErrorResponse(const util::Error& err) {
  http::Response rsp;
  rsp.status = 500;
  rsp.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  rsp.headers.push_back({"X-Content-Type-Options", "nosniff"});
  rsp.body = "An error has occurred while serving metrics:\n\n" + err.message;
  return rsp;
}

// The first value of a header, its name compared without regard to case.
std::string_view HeaderValue(const http::Request& req, std::string_view name) {
  // Comparing sizes first makes strncasecmp match the whole name, not a prefix; an absent header
  // yields an empty view.
  for (const http::Header& h : req.headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return h.value;
    }
  }
  return {};
}

}  // namespace

http::Response Expose(const util::Result<std::vector<Family>>& gathered, std::string_view accept,
                      std::string_view accept_encoding, size_t accept_entries) {
  if (!gathered.ok()) return ErrorResponse(gathered.error());
  Format format = Negotiate(accept, accept_entries);
  http::Response rsp;
  rsp.status = 200;
  rsp.headers.push_back({"Content-Type", std::string(ContentType(format))});
  rsp.body = Encode(format, gathered.value());
  if (GzipAccepted(accept_encoding)) {
    util::Result<std::string> zipped = Gzip(rsp.body);
    if (!zipped.ok()) return ErrorResponse(zipped.error());
    rsp.body = std::move(zipped.value());
    rsp.headers.push_back({"Content-Encoding", "gzip"});
  }
  return rsp;
}

std::optional<http::Response> ExpositionHandler::Precheck(const http::Request& head) {
  std::string_view length = HeaderValue(head, "Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  // An absent Content-Length parses to nothing and gives nullopt, so the body is read; "65537", or
  // a number too big for uint64_t, counts as larger.
  bool larger = ec == std::errc::result_out_of_range ||
                (ec == std::errc() && end == length.data() + length.size() && n > kMaxBodyBytes);
  if (!larger) return std::nullopt;
  return Handle(head);
}

http::Response ExpositionHandler::Handle(const http::Request& req) {
  return Expose(gather_(), HeaderValue(req, "Accept"), HeaderValue(req, "Accept-Encoding"),
                accept_entries_);
}

}  // namespace metrics
