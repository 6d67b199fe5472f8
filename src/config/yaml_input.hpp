#pragma once
// Checks that a configuration file is text a YAML reader accepts (valid UTF-8,
// no control characters) before the parser sees it, so that binary input gets
// a clear message instead of a guess at some other encoding.
#include <optional>
#include <string>
#include <string_view>

namespace config::yaml {

// The problem, e.g. "line 3: control characters are not allowed", or nothing.
std::optional<std::string> CheckInputText(std::string_view in);

}  // namespace config::yaml
