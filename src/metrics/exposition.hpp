#pragma once
// Serving a gathered registry over HTTP: format negotiation, encoding,
// optional gzip, and the error answer when gathering fails.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "metrics/negotiation.hpp"
#include "metrics/registry.hpp"
#include "util/result.hpp"

namespace metrics {

using Gatherer = std::function<util::Result<std::vector<Family>>()>;

// The whole answer to a scrape, given its Accept and Accept-Encoding values
// (empty when absent) and the gathered families or the gathering error. At
// most `accept_entries` entries of the Accept value are looked at.
http::Response Expose(const util::Result<std::vector<Family>>& gathered, std::string_view accept,
                      std::string_view accept_encoding, size_t accept_entries = kAcceptEntries);

// Answers every request the same way, ignoring method, path and body.
class ExpositionHandler : public http::Handler {
 public:
  explicit ExpositionHandler(Gatherer gather, size_t accept_entries = kAcceptEntries)
      : gather_(std::move(gather)), accept_entries_(accept_entries) {}

  // A small body is read (keeping the connection usable) and ignored. A
  // request announcing a larger one is answered at once, without reading it,
  // rather than refused as too large.
  std::optional<http::Response> Precheck(const http::Request& head) override;
  http::Response Handle(const http::Request& req) override;
  std::size_t MaxBodyBytes() const override { return kMaxBodyBytes; }

  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

 private:
  Gatherer gather_;
  size_t accept_entries_;
};

}  // namespace metrics
