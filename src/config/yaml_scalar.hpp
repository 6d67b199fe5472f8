#pragma once
// What a YAML scalar means, resolved the way the YAML 1.2 core schema (and Go's
// yaml.v3, whose messages our users know) does it: the tag (!!null, !!bool,
// !!int, !!float, !!timestamp, !!str or an explicit one) and the typed value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace config::yaml {

enum class ScalarKind { kNull, kBool, kInt, kUint, kFloat, kTimestamp, kText, kBinary };

struct ResolvedScalar {
  std::string tag;  // short form, e.g. "!!int"
  ScalarKind kind = ScalarKind::kText;
  int64_t int_value = 0;    // kInt: fits in int64
  uint64_t uint_value = 0;  // kUint: above the int64 range
  double float_value = 0;   // kFloat
  std::string bytes{};      // kBinary: the decoded base64 of a !!binary value
};

// "tag:yaml.org,2002:int" -> "!!int"; other tags unchanged.
std::string ShortTag(std::string_view tag);

// A plain (unquoted, untagged) scalar.
ResolvedScalar ResolvePlain(std::string_view text);

// A scalar written with an explicit tag. A core-schema tag that does not fit
// the text ("!!int abc") is an error: "cannot decode !!str `abc` as a !!int".
// A !!binary value is base64 and must decode.
util::Result<ResolvedScalar> ResolveTagged(std::string_view short_tag, std::string_view text);

// Integer fields: a fraction is cut toward zero; nothing out of range passes.
std::optional<int64_t> ToInt64(const ResolvedScalar& s);
std::optional<uint32_t> ToUint32(const ResolvedScalar& s);

}  // namespace config::yaml
