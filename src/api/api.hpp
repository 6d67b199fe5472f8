#pragma once
// The HTTP control API: GET /healthz, and behind the bearer token
// PUT /v0/announcements (replace the desired set) and GET /v0/announcements
// (what is announced, and the neighbours' states).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "announce/json.hpp"
#include "api/applier.hpp"
#include "config/config.hpp"
#include "http/http.hpp"

namespace api {

// The request handler. It keeps the token, a reference to the applier and a
// copy of the rails, unchanged for its life.
std::shared_ptr<http::Handler> New(std::string token, Applier& applier, config::RailsConfig rails);

// True when the Authorization value (first header value; nullopt when absent),
// with one leading "Bearer " removed, equals the non-empty configured token.
bool TokenAccepted(std::string_view token, std::optional<std::string_view> authorization);

// The largest PUT body accepted: 1 MiB plus 16 KiB per entry the limits
// allow, at most 512 MiB.
std::size_t PutBodyLimit(const config::RailsConfig& rails);

// How many entries the PUT decoder reads before it refuses a body:
// max_flowspec + max_rtbh + 64 (negative limits count as 0). The refusal
// reads "more than %d announcements exceed max_flowspec %d + max_rtbh %d".
// Community texts of all entries together: 1024 for each of those entries,
// refused with "more than %d communities exceed 1024 for each of %d
// announcements".
announce::EntryBound PutEntryBound(const config::RailsConfig& rails);

// The JSON form: Content-Type application/json, the compact value and a newline.
http::Response writeJSON(std::string json);

}  // namespace api
