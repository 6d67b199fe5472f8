#pragma once
// UTF-8 validity as RFC 3629 defines it (no overlong forms, no surrogates,
// nothing above U+10FFFF), shared by the JSON reader and writer.
#include <cstddef>
#include <cstdint>

namespace announce::utf8 {

// Length of the valid UTF-8 sequence starting at p (p < end, *p >= 0x80), or
// 0 when the byte at p does not start one. Like Go's utf8.DecodeRune, a fault
// is always charged to the first byte alone: the caller replaces that byte and
// carries on with the next.
inline size_t ValidSequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace announce::utf8
