/*
 * Reads and appends big-endian fields over byte spans and strings. Each Reader method checks the
 * remaining length before it moves the position, so a failed read leaves the position unchanged.
 * Writer appends to a caller-owned string and can overwrite a length field once the octets after
 * it are known.
 */
#include "speaker/wire/buffer.hpp"

namespace speaker::wire {

bool Reader::get8(uint8_t& v) {
  if (remaining() < 1) return false;
  v = data_[pos_++];
  return true;
}

bool Reader::get16(uint16_t& v) {
  uint64_t x = 0;
  if (!getN(2, x)) return false;
  v = static_cast<uint16_t>(x);
  return true;
}

bool Reader::get32(uint32_t& v) {
  uint64_t x = 0;
  if (!getN(4, x)) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

bool Reader::getN(size_t n, uint64_t& v) {
  if (n > 8 || remaining() < n) return false;
  uint64_t x = 0;
  // Octets fold in most-significant first: 0x01 0x02 gives 0x0102, and n = 0 yields 0 without
  // moving.
  for (size_t i = 0; i < n; ++i) x = (x << 8) | data_[pos_ + i];
  pos_ += n;
  v = x;
  return true;
}

bool Reader::bytes(size_t n, Bytes& v) {
  if (remaining() < n) return false;
  v = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::skip(size_t n) {
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

// Moves the position to the end, so the reader is empty afterwards.
Bytes Reader::rest() {
  Bytes r = data_.subspan(pos_);
  pos_ = data_.size();
  return r;
}

void Writer::put16(uint16_t v) {
  putN(2, v);
}
void Writer::put32(uint32_t v) {
  putN(4, v);
}

void Writer::putN(size_t n, uint64_t v) {
  // Counts i down from n-1 to 0, so the highest of the n octets goes out first: n = 2, v = 0x0102
  // writes 0x01 then 0x02.
  for (size_t i = n; i-- > 0;) put8(static_cast<uint8_t>(v >> (8 * i)));
}

// `at` must index an octet already appended, because the string is not grown here.
void Writer::patch8(size_t at, uint8_t v) {
  out_[at] = static_cast<char>(v);
}

void Writer::patch16(size_t at, uint16_t v) {
  out_[at] = static_cast<char>(v >> 8);
  out_[at + 1] = static_cast<char>(v & 0xFF);
}

}  // namespace speaker::wire
