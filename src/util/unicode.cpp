/*
 * Decodes one UTF-8 code point at a time and tests code points for printability, for the quoting
 * code that escapes what it cannot copy. Decoding checks the lead byte, each continuation byte and
 * the final range. Printability below 0x80 is computed directly; above it, a binary search runs
 * over a table of inclusive ranges that must be sorted by lo.
 */
#include "util/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace util {
namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kPrintable[] = {
#include "util/printable_table.inc"
};

}  // namespace

char32_t DecodeRune(std::string_view s, size_t& width) {
  width = 1;
  // s[0] is read unchecked, so callers must pass a non-empty view.
  auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return b0;
  int need;
  char32_t r;
  char32_t min;
  // C0 and C1 are left out because they only start overlong two-byte forms; F5 and above would
  // start values past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return kRuneError;
  }
  // A truncated sequence is an error with width 1.
  if (s.size() < static_cast<size_t>(need) + 1) return kRuneError;
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    r = r << 6 | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  width = static_cast<size_t>(need) + 1;
  return r;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& rg) { return v < rg.lo; });
  // upper_bound finds the first range with lo above r, so only the range before it can hold r.
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace util
