#pragma once
// Reading a whole file, with failures worded the way operators see them from
// other tools: the operation, the path and the system's reason in lower case,
// e.g. "open /etc/x.yaml: no such file or directory".
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace config {

util::Result<std::string> ReadWholeFile(const std::string& path);

// "<op> <path>: <the system's reason for err>", as ReadWholeFile words it.
util::Error FileError(std::string_view op, const std::string& path, int err);

}  // namespace config
