/*
 * Validates raw configuration bytes before YAML parsing: after an optional UTF-8 byte order mark,
 * CheckInputText decodes one code point at a time with DecodeUtf8 and tests it with IsPrintable,
 * stopping at the first failure. The report gives the line holding the first byte of the offending
 * sequence.
 */
#include "config/yaml_input.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace config::yaml {
namespace {

// The characters YAML 1.2 allows in a stream (its c-printable production).
bool IsPrintable(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at `i`; on success advances `i` and sets `cp`,
// otherwise returns the problem.
const char* DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  auto b = static_cast<uint8_t>(s[i]);
  size_t len;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    ++i;
    return nullptr;
  }
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return "invalid leading UTF-8 octet";
  }
  // A lead byte promising more bytes than remain fails here, before any trailing byte is read.
  if (i + len > s.size()) return "incomplete UTF-8 octet sequence";
  for (size_t k = 1; k < len; ++k) {
    auto t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) return "invalid trailing UTF-8 octet";
    cp = (cp << 6) | (t & 0x3F);
  }
  // Overlong forms are refused: C0 80 decodes to 0, which needs only one byte, so 0 < min 0x80
  // rejects it.
  if (cp < min) return "invalid length of a UTF-8 sequence";
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return "invalid Unicode character";
  i += len;
  return nullptr;
}

}  // namespace

std::optional<std::string> CheckInputText(std::string_view in) {
  size_t i = in.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // byte order mark
  while (i < in.size()) {
    size_t at = i;
    uint32_t cp = 0;
    const char* problem = DecodeUtf8(in, i, cp);
    if (!problem && !IsPrintable(cp)) problem = "control characters are not allowed";
    if (problem) {
      auto line = 1 + std::count(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at), '\n');
      return fmt::format("line {}: {}", line, problem);
    }
  }
  return std::nullopt;
}

}  // namespace config::yaml
