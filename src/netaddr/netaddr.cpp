// Address and prefix parsing with the failure reasons and positions of Go's
// net/netip parser, and canonical text forms (RFC 5952 for IPv6).
#include "netaddr/netaddr.hpp"

#include <cstring>
#include <limits>

#include "util/quote.hpp"

namespace netaddr {
namespace {

// A parse failure before it becomes a message: the reason and, when the fault
// lies at a position, the rest of the text from there. An empty reason is
// success, so the success path builds no strings.
struct Fault {
  std::string_view msg;
  std::string_view at;
  bool failed() const { return !msg.empty(); }
};

util::Error addrError(std::string_view in, Fault f) {
  std::string m = "ParseAddr(";
  util::AppendQuoted(m, in);
  m += "): ";
  m += f.msg;
  if (!f.at.empty()) {
    m += " (at ";
    util::AppendQuoted(m, f.at);
    m += ')';
  }
  return util::Error{std::move(m)};
}

util::Error prefixError(std::string_view in, std::string_view msg) {
  std::string m = "ParsePrefix(";
  util::AppendQuoted(m, in);
  m += "): ";
  m += msg;
  return util::Error{std::move(m)};
}

// Four dotted decimal fields into out[0..3].
Fault parseIPv4Fields(std::string_view s, uint8_t* out) {
  int val = 0;
  int pos = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && val == 0) return {"IPv4 field has octet with leading zero", {}};
      val = val * 10 + (c - '0');
      ++digits;
      if (val > 255) return {"IPv4 field has value >255", {}};
    } else if (c == '.') {
      // ".1.2.3", "1.2.3." and "1..2.3" all lack a digit here.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return {"IPv4 field must have at least one digit", s.substr(i)};
      }
      if (pos == 3) return {"IPv4 address too long", {}};
      out[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return {"unexpected character", s.substr(i)};
    }
  }
  if (pos < 3) return {"IPv4 address too short", {}};
  out[3] = static_cast<uint8_t>(val);
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups, "::" and an optional trailing dotted quad; the zone is split off first.
Fault parseIPv6(std::string_view in, Addr& ip) {
  std::string_view s = in;
  std::string_view zone;
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = s.substr(pct + 1);
    s = s.substr(0, pct);
    if (zone.empty()) return {"zone must be a non-empty string", {}};
  }
  auto& b = ip.bytes;
  int ellipsis = -1;  // byte index where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      ip.zone.assign(zone);
      return {};
    }
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      int h = hexValue(s[off]);
      if (h < 0) break;
      acc = (acc << 4) + static_cast<uint32_t>(h);
      if (off > 3) return {"each group must have 4 or less digits", s};
      if (acc > 0xffff) return {"IPv6 field has value >=2^16", s};
    }
    if (off == 0) return {"each colon-separated field must have at least one digit", s};

    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12) {
        return {"embedded IPv4 address must replace the final 2 fields of the address", s};
      }
      if (i + 4 > 16) {
        return {"too many hex fields to fit an embedded IPv4 at the end of the address", s};
      }
      if (Fault f = parseIPv4Fields(s, &b[i]); f.failed()) return f;
      s = {};
      i += 4;
      break;
    }

    b[i] = static_cast<uint8_t>(acc >> 8);
    b[i + 1] = static_cast<uint8_t>(acc);
    i += 2;

    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return {"unexpected character, want colon", s};
    if (s.size() == 1) return {"colon must be followed by more characters", s};
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return {"multiple :: in address", s};
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return {"trailing garbage after address", s};

  if (i < 16) {
    if (ellipsis < 0) return {"address string too short", {}};
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) b[j + n] = b[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) b[j] = 0;
  } else if (ellipsis >= 0) {
    return {"the :: must expand to at least one field of zeros", {}};
  }
  ip.zone.assign(zone);
  return {};
}

// Prefix length: one digit, or digits without a leading zero; anything that
// does not fit a 64-bit integer is unreadable.
bool parseBits(std::string_view s, int64_t& bits) {
  if (s.empty()) return false;
  if (s.size() > 1 && (s[0] < '1' || s[0] > '9')) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  bits = v;
  return true;
}

// Writes v (at most 999) in decimal at p; returns the end.
char* writeDecimal(char* p, unsigned v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

void appendDecimal(std::string& out, unsigned v) {
  char buf[3];
  out.append(buf, writeDecimal(buf, v));
}

// Every large request formats an address per entry: one append, not one
// per character.
void appendV4(std::string& out, const uint8_t* b) {
  char buf[15];
  char* p = buf;
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    p = writeDecimal(p, b[i]);
  }
  out.append(buf, p);
}

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Dotted decimal the way nearly every address is written, read in one pass.
// It accepts only text the full parser accepts, with the same value; on
// anything else (every fault included) it says no and the full parser, which
// knows the messages, takes over. The address comes out as one number (host
// order): written a byte at a time and read back whole, it would stall the
// read on the four writes.
bool quickV4(std::string_view s, uint32_t& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  uint32_t addr = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    if (p == end || !isDigit(*p)) return false;
    unsigned v = static_cast<unsigned>(*p++ - '0');
    // A leading zero stands alone; at most three digits.
    for (int k = 0; v != 0 && k < 2 && p != end && isDigit(*p); ++k) {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (v > 255) return false;
    addr = addr << 8 | v;
  }
  out = addr;
  return p == end;
}

// "a.b.c.d/n" with n in 0..32 written without a leading zero, or false.
bool quickV4Prefix(std::string_view s, uint32_t& addr, int& bits) {
  const size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view len = s.substr(slash + 1);
  unsigned n = 0;
  if (len.size() == 1 && isDigit(len[0])) {
    n = static_cast<unsigned>(len[0] - '0');
  } else if (len.size() == 2 && len[0] >= '1' && len[0] <= '9' && isDigit(len[1])) {
    n = static_cast<unsigned>((len[0] - '0') * 10 + (len[1] - '0'));
  } else {
    return false;
  }
  if (n > 32 || !quickV4(s.substr(0, slash), addr)) return false;
  bits = static_cast<int>(n);
  return true;
}

// RFC 5952: lower-case hex without leading zeros; the longest run of two or
// more zero groups (the first of equal runs) becomes "::".
void appendV6(std::string& out, const std::array<uint8_t, 16>& b) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int zeroStart = -1, zeroEnd = -1;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i >= 2 && j - i > zeroEnd - zeroStart) {
      zeroStart = i;
      zeroEnd = j;
    }
    if (j > i) i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == zeroStart) {
      out += "::";
      i = zeroEnd - 1;
      continue;
    }
    if (i > 0 && i != zeroEnd) out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nib = (g[i] >> shift) & 0xf;
      if (nib || started || shift == 0) {
        out.push_back(kHex[nib]);
        started = true;
      }
    }
  }
}

}  // namespace

bool Addr::Is4In6() const {
  if (is4) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  Addr a;
  a.is4 = true;
  std::memcpy(a.bytes.data(), bytes.data() + 12, 4);
  return a;
}

uint32_t Addr::V4() const {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
         uint32_t{bytes[3]};
}

bool Addr::IsUnspecified() const {
  for (int i = 0; i < BitLen() / 8; ++i) {
    if (bytes[i] != 0) return false;
  }
  return zone.empty();
}

std::string Addr::String() const {
  std::string out;
  if (is4) {
    appendV4(out, bytes.data());
    return out;
  }
  if (Is4In6()) {
    out = "::ffff:";
    appendV4(out, bytes.data() + 12);
  } else {
    appendV6(out, bytes);
  }
  if (!zone.empty()) {
    out.push_back('%');
    out += zone;
  }
  return out;
}

Addr Addr::FromV4(uint32_t host_order) {
  Addr a;
  a.is4 = true;
  a.bytes[0] = static_cast<uint8_t>(host_order >> 24);
  a.bytes[1] = static_cast<uint8_t>(host_order >> 16);
  a.bytes[2] = static_cast<uint8_t>(host_order >> 8);
  a.bytes[3] = static_cast<uint8_t>(host_order);
  return a;
}

std::string Prefix::String() const {
  std::string out = addr.String();
  out.push_back('/');
  appendDecimal(out, static_cast<unsigned>(bits));
  return out;
}

bool Prefix::Contains(const Addr& a) const {
  if (a.is4 != addr.is4) return false;
  int full = bits / 8;
  for (int i = 0; i < full; ++i) {
    if (a.bytes[i] != addr.bytes[i]) return false;
  }
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[full] & mask) == (addr.bytes[full] & mask);
}

util::Result<Addr> ParseAddr(std::string_view s) {
  if (uint32_t v; quickV4(s, v)) return Addr::FromV4(v);
  return detail::ParseAddrFull(s);
}

util::Result<Prefix> ParsePrefix(std::string_view s) {
  uint32_t addr;
  if (int bits; quickV4Prefix(s, addr, bits)) return Prefix{Addr::FromV4(addr), bits};
  return detail::ParsePrefixFull(s);
}

bool ParsePlainV4Prefix(std::string_view s, V4Prefix& out) {
  return quickV4Prefix(s, out.addr, out.bits);
}

namespace detail {

util::Result<Addr> ParseAddrFull(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      Addr a;
      a.is4 = true;
      if (Fault f = parseIPv4Fields(s, a.bytes.data()); f.failed()) return addrError(s, f);
      return a;
    }
    if (c == ':') {
      Addr a;
      if (Fault f = parseIPv6(s, a); f.failed()) return addrError(s, f);
      return a;
    }
    if (c == '%') return addrError(s, {"missing IPv6 address", {}});
  }
  return addrError(s, {"unable to parse IP", {}});
}

util::Result<Prefix> ParsePrefixFull(std::string_view s) {
  size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return prefixError(s, "no '/'");
  auto addr = ParseAddrFull(s.substr(0, slash));
  if (!addr.ok()) return prefixError(s, addr.error().message);
  if (addr->Is6() && !addr->zone.empty()) {
    return prefixError(s, "IPv6 zones cannot be present in a prefix");
  }
  std::string_view bitsText = s.substr(slash + 1);
  int64_t bits = 0;
  if (!parseBits(bitsText, bits)) {
    return prefixError(s, "bad bits after slash: " + util::Quote(bitsText));
  }
  if (bits > addr->BitLen()) return prefixError(s, "prefix length out of range");
  return Prefix{std::move(addr).value(), static_cast<int>(bits)};
}

}  // namespace detail

std::string CanonicalText(const Addr& a) {
  return a.Unmap().String();
}

}  // namespace netaddr
