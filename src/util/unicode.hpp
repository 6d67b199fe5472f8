#pragma once
// UTF-8 decoding and the printable test shared by %q quoting and log values.
#include <cstddef>
#include <string_view>

namespace util {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point at the start of s (s must not be empty). Invalid or
// overlong sequences, surrogates and values above U+10FFFF give kRuneError
// with width 1, so callers can escape the single offending byte.
char32_t DecodeRune(std::string_view s, size_t& width);

// Letters, marks, numbers, punctuation, symbols and U+0020: what Go's
// unicode.IsPrint accepts (the table is generated from Unicode 14.0, so code
// points assigned later count as unprintable).
bool IsPrint(char32_t r);

}  // namespace util
