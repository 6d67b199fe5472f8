#pragma once
// IP addresses and prefixes as written in the configuration and in
// announcements. One parser serves them all, with exact failure messages such as
//   ParseAddr("1.2.3"): IPv4 address too short
//   ParsePrefix("10.0.0.1/33"): prefix length out of range
//   ParsePrefix("x/24"): ParseAddr("x"): unable to parse IP
// A parsed prefix keeps its address bits exactly as written (nothing masked).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace netaddr {

struct Addr {
  // IPv4 addresses use bytes[0..3] only; IPv6 all 16.
  std::array<uint8_t, 16> bytes{};
  bool is4 = false;
  std::string zone;  // IPv6 only; empty when absent

  bool Is4() const { return is4; }
  bool Is6() const { return !is4; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address of a 4-in-6 address, or the address itself.
  Addr Unmap() const;
  uint32_t V4() const;         // host order; IPv4 only
  bool IsUnspecified() const;  // 0.0.0.0 or ::
  int BitLen() const { return is4 ? 32 : 128; }

  // Canonical text: dotted decimal for IPv4, RFC 5952 for IPv6 (with %zone).
  std::string String() const;

  static Addr FromV4(uint32_t host_order);

  friend bool operator==(const Addr&, const Addr&) = default;
};

struct Prefix {
  Addr addr;  // as written, host bits kept
  int bits = 0;

  // Address, slash, length; for IPv4 exactly the accepted input text.
  std::string String() const;
  // Same family and the first `bits` bits of a equal those of addr.
  bool Contains(const Addr& a) const;
};

util::Result<Addr> ParseAddr(std::string_view s);
util::Result<Prefix> ParsePrefix(std::string_view s);

// An IPv4 prefix as two numbers, for code that checks many of them.
struct V4Prefix {
  uint32_t addr = 0;  // host order, host bits kept
  int bits = 0;

  Prefix ToPrefix() const { return Prefix{Addr::FromV4(addr), bits}; }
};

// "a.b.c.d/n" in the plain form nearly every text takes: decimal fields
// without leading zeros, n in 0..32. Anything else returns false, and
// ParsePrefix decides what it is. Costs no allocation. (An out-parameter, not
// an optional: the optional's return through the stack stalled the reads
// that follow on every call.)
bool ParsePlainV4Prefix(std::string_view s, V4Prefix& out);

namespace detail {
// The same parsers without their shortcut for plain dotted decimal, so that
// tests can hold the two to the same answers.
util::Result<Addr> ParseAddrFull(std::string_view s);
util::Result<Prefix> ParsePrefixFull(std::string_view s);
}  // namespace detail

// Canonical text of an address as seen on a socket: an IPv4-mapped IPv6 address
// is written as its IPv4 address.
std::string CanonicalText(const Addr& a);

}  // namespace netaddr
