#pragma once
// Reading a whole file, with failures worded the way operators see them from
// other tools: the operation, the path and the system's reason in lower case,
// e.g. "open /etc/x.yaml: no such file or directory".
#include <string>

#include "util/result.hpp"

namespace config {

util::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace config
