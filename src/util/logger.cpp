// logfmt lines: time, level, msg, then the caller's attributes in order.
#include "util/logger.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "util/unicode.hpp"

namespace util {
namespace {

// Digit table indexed by a four-bit value.
constexpr char kLowerHex[] = "0123456789abcdef";

bool isASCIIControl(unsigned char c) {
  // Includes DEL (0x7F) as well as the C0 range.
  return c < 0x20 || c == 0x7F;
}

bool needsQuoting(std::string_view s) {
  // An empty value is quoted, so it is written as "" rather than left as nothing after the equals
  // sign.
  if (s.empty()) return true;
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if (c == ' ' || c == '=' || c == '"' || isASCIIControl(c)) return true;
      s.remove_prefix(1);
      continue;
    }
    size_t width;
    // A rune error of width one is a byte that does not decode, and such a value must be quoted so
    // that the byte can be escaped.
    char32_t r = DecodeRune(s, width);
    // Unicode spaces other than U+0020 are all unprintable, so one test covers both.
    if ((r == kRuneError && width == 1) || !IsPrint(r)) return true;
    s.remove_prefix(width);
  }
  return false;
}

void appendHex(std::string& out, uint32_t v, int digits) {
  // Writes the lowest `digits` nibbles, most significant first: 0x1F with 2 digits gives "1f" and
  // 0xE9 with 4 digits gives "00e9".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
  }
}

void appendEscaped(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          // Control bytes without a short escape are written as \x followed by two hex digits, so
          // byte 0x01 becomes \x01.
          if (isASCIIControl(c)) {
            out += "\\x";
            appendHex(out, c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    size_t width;
    char32_t r = DecodeRune(s, width);
    // A byte that does not decode is written as \x plus that single byte, and decoding resumes at
    // the next byte.
    if (r == kRuneError && width == 1) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (IsPrint(r)) {
      out.append(s.substr(0, width));
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
}

// 2026-03-01T10:15:30.123+01:00, local time, milliseconds truncated.
void appendTime(std::string& out, int64_t unix_micros) {
  // Division truncates toward zero, so negative times are shifted down by one second: -1
  // microsecond becomes second -1 plus 999999 microseconds, which is 23:59:59.999 in UTC.
  int64_t secs = unix_micros / 1000000;
  int64_t micros = unix_micros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 static_cast<int>(micros / 1000));
  // tm_gmtoff is seconds east of UTC: 19800 becomes +05:30 and -12600 becomes -03:30, while a zero
  // offset is written as Z.
  long off = tm.tm_gmtoff / 60;  // whole minutes
  if (off == 0) {
    out.push_back('Z');
    return;
  }
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, off / 60, off % 60);
}

// The key and the value each get their own quoting decision.
void appendPair(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(' ');
  AppendLogValue(out, key);
  out.push_back('=');
  AppendLogValue(out, value);
}

}  // namespace

void AppendLogValue(std::string& out, std::string_view v) {
  if (needsQuoting(v)) {
    appendEscaped(out, v);
  } else {
    out.append(v);
  }
}

// The fields are time, level, msg and then the attributes in the order given; string values may be
// quoted, while integers are written bare.
std::string FormatLogLine(int64_t unix_micros, LogLevel level, std::string_view msg,
                          std::initializer_list<LogAttr> attrs) {
  std::string out = "time=";
  appendTime(out, unix_micros);
  // Any level other than kError or kWarn is written as INFO.
  out += level == LogLevel::kError  ? " level=ERROR"
         : level == LogLevel::kWarn ? " level=WARN"
                                    : " level=INFO";
  appendPair(out, "msg", msg);
  for (const auto& a : attrs) {
    out.push_back(' ');
    AppendLogValue(out, a.key);
    out.push_back('=');
    if (const auto* s = std::get_if<std::string_view>(&a.value)) {
      AppendLogValue(out, *s);
    } else if (const auto* i = std::get_if<int64_t>(&a.value)) {
      fmt::format_to(std::back_inserter(out), "{}", *i);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", std::get<uint64_t>(a.value));
    }
  }
  out.push_back('\n');
  return out;
}

void Logger::Info(std::string_view msg, std::initializer_list<LogAttr> attrs) {
  Log(LogLevel::kInfo, msg, attrs);
}

void Logger::Warn(std::string_view msg, std::initializer_list<LogAttr> attrs) {
  Log(LogLevel::kWarn, msg, attrs);
}

void Logger::Error(std::string_view msg, std::initializer_list<LogAttr> attrs) {
  Log(LogLevel::kError, msg, attrs);
}

void Logger::Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) {
  auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  // The line is formatted before the lock is taken, so only the write and flush are serialized.
  std::string line = FormatLogLine(now.time_since_epoch().count(), level, msg, attrs);
  // Holding mu_ across fwrite and fflush keeps lines from different threads whole and in one piece
  // in out_.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace util
