#pragma once
// Bounds-checked reading and appending of big-endian protocol fields. A Reader
// never reads past the end of its input: a short read returns false and leaves
// the reader where it was, so callers turn it into an error value.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace speaker::wire {

using Bytes = std::span<const uint8_t>;

inline Bytes AsBytes(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline std::string_view AsText(Bytes b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

class Reader {
 public:
  explicit Reader(Bytes data) : data_(data) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ == data_.size(); }

  bool get8(uint8_t& v);
  bool get16(uint16_t& v);
  bool get32(uint32_t& v);
  // Unsigned big-endian value of n (0..8) octets.
  bool getN(size_t n, uint64_t& v);
  // The next n octets, as a view into the input.
  bool bytes(size_t n, Bytes& v);
  bool skip(size_t n);
  // Everything not yet read.
  Bytes rest();

 private:
  Bytes data_;
  size_t pos_ = 0;
};

// Appends to a std::string, the buffer type that sessions queue for sending.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  size_t size() const { return out_.size(); }
  void put8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void put16(uint16_t v);
  void put32(uint32_t v);
  // The low n (0..8) octets of v, big-endian.
  void putN(size_t n, uint64_t v);
  void bytes(Bytes b) { out_.append(AsText(b)); }
  void bytes(std::string_view s) { out_.append(s); }
  // Overwrite a 1- or 2-octet field written earlier (lengths known only later).
  void patch8(size_t at, uint8_t v);
  void patch16(size_t at, uint16_t v);

 private:
  std::string& out_;
};

}  // namespace speaker::wire
