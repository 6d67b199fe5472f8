#pragma once
// Method-and-path routing as Go's ServeMux (1.22) does it for exact patterns:
// non-clean paths redirect (301) to their clean form, unknown paths get 404,
// known paths asked with another method get 405 with an Allow header, and a
// GET pattern also serves HEAD. Query strings and Host play no part.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace api {

struct RoutePattern {
  std::string method;  // "GET", "PUT", ...
  std::string path;    // exact path, e.g. "/v0/announcements"
};

struct RouteResult {
  // Index into the patterns when a route serves the request.
  std::optional<size_t> route;
  // Otherwise the answer (301, 400, 404 or 405).
  std::optional<http::Response> response;
};

class Router {
 public:
  explicit Router(std::vector<RoutePattern> patterns) : patterns_(std::move(patterns)) {}
  RouteResult Match(std::string_view method, std::string_view target) const;

 private:
  std::vector<RoutePattern> patterns_;
};

// Go's cleanPath: path.Clean on a rooted path, keeping a trailing slash.
std::string CleanPath(std::string_view p);

}  // namespace api
