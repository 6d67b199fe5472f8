#pragma once
// yaml-cpp accepts some text that is not YAML and reads it in a way the author
// did not mean, so that a setting could be lost without a word. These checks
// refuse the two such cases a person can easily write:
//   - a line in a block mapping without its colon at the end of the document
//     ("  max_rtbh 50"), which yaml-cpp reads as a key with no value;
//   - a quoted text whose closing quote is missing, which yaml-cpp ends at
//     the end of the document.
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

namespace config::yaml {

// The problem, e.g. "line 7: could not find expected ':'", or nothing.
// `source` is the text `root` was parsed from.
std::optional<std::string> FindLenientSyntax(const YAML::Node& root, std::string_view source);

// The text with every line break (CR LF or a lone CR) as one LF, as YAML reads
// them; yaml-cpp by itself takes a lone CR for content.
std::string NormalizeLineBreaks(std::string_view in);

}  // namespace config::yaml
