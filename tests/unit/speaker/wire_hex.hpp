/*
 * Converts between hex text and byte strings for the wire tests. Hex reads pairs of digits and
 * skips whitespace anywhere in the text, while ToHex prints uppercase pairs separated by single
 * spaces, which is the form that literal expectations in the tests use. kMarker gives the 16-octet
 * all-ones marker, and Body gives the octets after the 19-octet header.
 */
#pragma once
// Byte vectors written as hex text ("FF 00 1b"), and back, for wire tests.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "speaker/wire/buffer.hpp"

namespace wiretest {

inline std::string Hex(std::string_view text) {
  std::string out;
  // hi holds a pending high digit, or -1 when none is pending. Whitespace may fall inside a pair,
  // so "0 5" still gives the single octet 05.
  int hi = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    int v = std::isdigit(static_cast<unsigned char>(ch))
                ? ch - '0'
                : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
    // Any non-hex character falls outside 0..15 and throws; for example, 'g' gives 16.
    if (v < 0 || v > 15) throw std::invalid_argument("not hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  // A lone trailing digit cannot form an octet, so it throws instead of being dropped.
  if (hi >= 0) throw std::invalid_argument("odd hex digits");
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s.push_back(' ');
    auto b = static_cast<uint8_t>(bytes[i]);
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

inline const std::string kMarker = std::string(16, '\xFF');

// The octets after the 19-octet header.
inline speaker::wire::Bytes Body(const std::string& message) {
  // subspan(19) needs a message of at least 19 octets.
  return speaker::wire::AsBytes(message).subspan(19);
}

}  // namespace wiretest
