#pragma once
// gzip (RFC 1952) compression of a whole response body, through zlib.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace metrics {

util::Result<std::string> Gzip(std::string_view data);

}  // namespace metrics
