/*
 * Resolves a YAML scalar's text into a tag and a typed value. Resolve first checks the fixed
 * words, then lets the first character pick a path: '.' leads to a decimal float, a digit or sign
 * to ResolveNumberLike, which tries a timestamp, a signed integer, an unsigned integer and a float
 * in that order, and anything else to text. ResolveTagged runs the same resolution for a core tag
 * and requires the result to agree with it, decodes !!binary base64 itself, and keeps other tags
 * as text. ToInt64 and ToUint32 narrow resolved numbers for integer fields.
 */
#include "config/yaml_scalar.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace config::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

ResolvedScalar Text() {
  return ResolvedScalar{"!!str", ScalarKind::kText};
}
ResolvedScalar Null() {
  return ResolvedScalar{"!!null", ScalarKind::kNull};
}
ResolvedScalar Float(double v) {
  ResolvedScalar r{"!!float", ScalarKind::kFloat};
  r.float_value = v;
  return r;
}

// The words the core schema gives a meaning; every other text is resolved by
// its first character.
std::optional<ResolvedScalar> LookupWord(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return ResolvedScalar{"!!bool", ScalarKind::kBool};
  if (s == "false" || s == "False" || s == "FALSE") {
    return ResolvedScalar{"!!bool", ScalarKind::kBool};
  }
  // The empty text resolves to null here, which is what lets Resolve read in[0] afterwards.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Null();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Float(std::nan(""));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::string_view w : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (s == w) return Float(kInf);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Float(-kInf);
  return std::nullopt;
}

// 1 or 2 digits, as a date or time field may be written.
bool ReadShortNumber(std::string_view s, size_t& i, int& out) {
  if (i >= s.size() || !IsDigit(s[i])) return false;
  out = s[i++] - '0';
  // At most two digits are taken: from "123" it reads 12 and leaves `i` on the 3, so the caller's
  // next check fails.
  if (i < s.size() && IsDigit(s[i])) out = out * 10 + (s[i++] - '0');
  return true;
}

bool Expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not, so 1900-02-29 is refused; `month` must
  // already be 1 to 12.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// hh:mm:ss with an optional fraction of a second.
bool ReadClock(std::string_view s, size_t& i) {
  int h = 0, m = 0, sec = 0;
  if (!ReadShortNumber(s, i, h) || h > 23 || !Expect(s, i, ':')) return false;
  if (!ReadShortNumber(s, i, m) || m > 59 || !Expect(s, i, ':')) return false;
  if (!ReadShortNumber(s, i, sec) || sec > 59) return false;
  // A '.' counts only with a digit after it; otherwise `i` stays on the '.' and the caller's
  // end-of-text check refuses the text.
  if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return true;
}

// "Z" or a numeric offset +hh:mm.
bool ReadZone(std::string_view s, size_t& i) {
  if (Expect(s, i, 'Z')) return true;
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  // Two fields of exactly two digits each with a ':' between them, as in +05:30 or -08:00.
  for (int part = 0; part < 2; ++part) {
    if (part == 1 && !Expect(s, i, ':')) return false;
    if (i + 1 >= s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return false;
    i += 2;
  }
  return true;
}

// The timestamp forms: 2001-12-14, 2001-12-14 21:59:43.10 and
// 2001-12-14T21:59:43.10Z (or with an offset).
bool IsTimestamp(std::string_view s) {
  if (s.size() < 5 || s[4] != '-') return false;
  for (size_t k = 0; k < 4; ++k) {
    if (!IsDigit(s[k])) return false;
  }
  int year = std::atoi(std::string(s.substr(0, 4)).c_str());
  size_t i = 5;
  int month = 0, day = 0;
  if (!ReadShortNumber(s, i, month) || month < 1 || month > 12 || !Expect(s, i, '-')) return false;
  if (!ReadShortNumber(s, i, day) || day < 1 || day > DaysIn(month, year)) return false;
  // A date alone ends here; a space introduces a time with no zone, 'T' or 't' a time that must
  // carry one.
  if (i == s.size()) return true;
  char sep = s[i++];
  if (sep == ' ') return ReadClock(s, i) && i == s.size();
  if (sep != 'T' && sep != 't') return false;
  return ReadClock(s, i) && ReadZone(s, i) && i == s.size();
}

// Digits of `base` into a 64-bit magnitude; false on a bad digit, no digits
// or overflow.
bool ReadMagnitude(std::string_view s, int base, uint64_t& out) {
  if (s.empty()) return base == 8;  // a lone "0" is octal zero
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (IsDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Checks v*base+d against the maximum before computing it, so the multiply never wraps.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

// An unsigned integer with an optional base prefix: 0x, 0o, 0b, or a leading
// 0 for octal.
bool ParseUnsigned(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    // `| 0x20` lower-cases a letter so 0X, 0O and 0B work too; the length check sends a bare "0x"
    // to the octal branch, where 'x' is then refused as a digit.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      // A leading zero with no prefix means octal: "010" is 8, while "09" fails here and later
      // resolves as the float 9 in ResolveNumberLike.
      base = 8;
      s.remove_prefix(1);
    }
  }
  return ReadMagnitude(s, base, out);
}

bool ParseSigned(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  if (!ParseUnsigned(s, mag)) return false;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (negative) {
    // 2^63 is allowed only when negative and maps straight to the int64 minimum, since negating it
    // as an int64 would overflow.
    if (mag > kMaxPositive + 1) return false;
    out =
        mag == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  } else {
    // A positive value above the int64 range fails here so that ResolveNumberLike can keep it as
    // kUint; with a '+' sign it cannot, because ParseUnsigned refuses the sign.
    if (mag > kMaxPositive) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeDecimalFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
    // The mantissa needs a digit on at least one side of the point: "5." and ".5" pass, "." does
    // not.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// A float too large for a double is not a float at all (it stays text).
std::optional<double> ParseDecimalFloat(std::string_view s) {
  if (!LooksLikeDecimalFloat(s)) return std::nullopt;
  std::string copy(s);
  double v = std::strtod(copy.c_str(), nullptr);
  // Overflow such as 1e400 gives an infinity from strtod, which is refused so the scalar falls
  // back to text.
  if (std::isinf(v)) return std::nullopt;
  return v;
}

// ".5_0" -> ".50": an underscore between two digits separates them; any
// other underscore is left for the parse to refuse.
std::string WithoutDigitSeparators(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Neighbours are tested in the original text: in "1__2" the first underscore goes and the
    // second stays (its left neighbour is an underscore), so "1_2" reaches the parse and fails.
    bool separator = s[i] == '_' && i > 0 && IsDigit(s[i - 1]) && i + 1 < s.size() &&
                     (IsDigit(s[i + 1]) || s[i + 1] == '_');
    if (!separator) out.push_back(s[i]);
  }
  return out;
}

ResolvedScalar ResolveNumberLike(std::string_view in, bool try_timestamp) {
  if (try_timestamp && IsTimestamp(in))
    return ResolvedScalar{"!!timestamp", ScalarKind::kTimestamp};
  std::string plain;
  // Unlike the '.' path, every underscore is removed here: "1_000" is 1000 and "0x_ff" is 255; the
  // timestamp test above still saw the unstripped text.
  for (char c : in) {
    if (c != '_') plain.push_back(c);
  }
  int64_t i = 0;
  if (ParseSigned(plain, i)) {
    ResolvedScalar r{"!!int", ScalarKind::kInt};
    r.int_value = i;
    return r;
  }
  uint64_t u = 0;
  if (ParseUnsigned(plain, u)) {
    ResolvedScalar r{"!!int", ScalarKind::kUint};
    r.uint_value = u;
    return r;
  }
  // Integer forms are tried first, so "10" is !!int rather than !!float.
  if (auto f = ParseDecimalFloat(plain)) return Float(*f);
  return Text();
}

ResolvedScalar Resolve(std::string_view in, bool try_timestamp) {
  if (auto word = LookupWord(in)) return *word;
  char c = in[0];
  if (c == '.') {
    if (auto f = ParseDecimalFloat(WithoutDigitSeparators(in))) return Float(*f);
    return Text();
  }
  // Any other first character, as in "yes", gives text.
  if (IsDigit(c) || c == '+' || c == '-') return ResolveNumberLike(in, try_timestamp);
  return Text();
}

// Standard base64 with padding; line breaks inside are ignored.
std::optional<std::string> DecodeBase64(std::string_view in) {
  std::string s;
  for (char c : in) {
    // Only CR and LF are dropped; a space or any other character outside the alphabet makes the
    // decode fail.
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  if (s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (IsDigit(c)) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    // Padding is looked at only in the last group: "xx==" means two padding characters, "xxx="
    // one; a '=' anywhere else is outside the alphabet and fails the decode.
    size_t pad = !last ? 0 : s[i + 3] != '=' ? 0 : s[i + 2] != '=' ? 1 : 2;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      int v = k < 4 - pad ? value(s[i + k]) : 0;
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // The 24-bit group yields three bytes, minus one per padding character; an empty input decodes
    // to empty bytes.
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

ResolvedScalar ResolvePlain(std::string_view text) {
  return Resolve(text, true);
}

util::Result<ResolvedScalar> ResolveTagged(std::string_view short_tag, std::string_view text) {
  bool core = short_tag == "!!null" || short_tag == "!!bool" || short_tag == "!!int" ||
              short_tag == "!!float" || short_tag == "!!timestamp";
  // The text is not looked at: "!!str 12" stays text.
  if (short_tag == "!!str") return Text();
  if (short_tag == "!!binary") {
    auto bytes = DecodeBase64(text);
    if (!bytes) return util::Error{"!!binary value contains invalid base64 data"};
    ResolvedScalar r{"!!binary", ScalarKind::kBinary};
    r.bytes = std::move(*bytes);
    return r;
  }
  if (!core) {
    // A tag of no known meaning: the value stays text under that tag.
    ResolvedScalar r = Text();
    r.tag = std::string(short_tag);
    r.kind = ScalarKind::kText;
    return r;
  }
  // Only a !!timestamp tag allows the timestamp form, so "!!int 2001-12-14" resolves as text and
  // reports "cannot decode !!str ...".
  ResolvedScalar r = Resolve(text, short_tag == "!!timestamp");
  // A matching tag passes unchanged, as "!!bool true" or "!!null ~" do.
  if (r.tag == short_tag) return r;
  // The one widening allowed: "!!float 3" becomes 3.0, while "!!int 1.5" gives "cannot decode
  // !!float `1.5` as a !!int".
  if (short_tag == "!!float" && r.kind == ScalarKind::kInt) {
    return Float(static_cast<double>(r.int_value));
  }
  return util::Error{fmt::format("cannot decode {} `{}` as a {}", r.tag, text, short_tag)};
}

std::optional<int64_t> ToInt64(const ResolvedScalar& s) {
  switch (s.kind) {
    case ScalarKind::kInt:
      return s.int_value;
    case ScalarKind::kFloat: {
      // [-2^63, 2^63) after cutting toward zero; NaN and infinities never fit.
      double t = std::trunc(s.float_value);
      // Both bounds are powers of two held exactly by a double; 2.9 gives 2 and -2.9 gives -2.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(t);
    }
    default:
      // kUint values, which always lie above the int64 range, and every non-numeric kind fall
      // here.
      return std::nullopt;
  }
}

std::optional<uint32_t> ToUint32(const ResolvedScalar& s) {
  switch (s.kind) {
    case ScalarKind::kInt:
      if (s.int_value < 0 || s.int_value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
      return static_cast<uint32_t>(s.int_value);
    case ScalarKind::kFloat: {
      double t = std::trunc(s.float_value);
      // -0.5 truncates to -0.0, which passes t >= 0 and yields 0; 4294967295.9 truncates to the
      // maximum and passes.
      if (!(t >= 0 && t <= 4294967295.0)) return std::nullopt;
      return static_cast<uint32_t>(t);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace config::yaml
