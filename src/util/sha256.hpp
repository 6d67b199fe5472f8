#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for comparisons whose time must not
// depend on the compared texts: two digests are always 32 bytes long.
#include <array>
#include <cstdint>
#include <string_view>

namespace util {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);

// True when the two digests are equal, looking at every byte whatever the
// first difference.
bool DigestsEqual(const Sha256Digest& a, const Sha256Digest& b);

}  // namespace util
