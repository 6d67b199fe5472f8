/*
 * Appends big-endian integers and BGP path attribute headers to a string. PutAttr writes one whole
 * attribute: first the header with the value's length, then the value itself.
 */
#pragma once
// Big-endian appends and one path attribute header, for the export encoders.
#include <cstdint>
#include <string>
#include <string_view>

namespace speaker::exportbytes {

inline void Put8(std::string& out, uint8_t v) {
  out.push_back(static_cast<char>(v));
}
inline void Put16(std::string& out, uint16_t v) {
  Put8(out, static_cast<uint8_t>(v >> 8));
  Put8(out, static_cast<uint8_t>(v));
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}
// Overwrites two octets already present at `at` with v, high octet first. It does not grow the
// string.
inline void Patch16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v >> 8);
  out[at + 1] = static_cast<char>(v);
}

constexpr uint8_t kFlagOptional = 0x80;
constexpr uint8_t kFlagTransitive = 0x40;
constexpr uint8_t kFlagPartial = 0x20;
constexpr uint8_t kFlagExtendedLength = 0x10;

// Flags, type and length (two octets when the value is 256 octets or longer).
inline void PutAttrHeader(std::string& out, uint8_t flags, uint8_t type, size_t len) {
  // Any Extended Length bit passed in is dropped and set again only from len. For len 300 the
  // header is flags|0x10, type, 0x01 0x2C; for len 20 it is flags, type, 0x14.
  flags = static_cast<uint8_t>(flags & ~kFlagExtendedLength);
  if (len > 255) flags |= kFlagExtendedLength;
  Put8(out, flags);
  Put8(out, type);
  if (len > 255) {
    Put16(out, static_cast<uint16_t>(len));
  } else {
    Put8(out, static_cast<uint8_t>(len));
  }
}

inline void PutAttr(std::string& out, uint8_t flags, uint8_t type, std::string_view value) {
  PutAttrHeader(out, flags, type, value.size());
  out.append(value);
}

}  // namespace speaker::exportbytes
