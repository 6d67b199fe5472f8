#pragma once
// The daemon's structured logger: one logfmt line per event on a stream
// (standard error), written whole under a lock so tasks never interleave.
//   time=2026-03-01T10:15:30.123Z level=INFO msg="bgp started" as=65535 ...
// Attributes keep the order the caller gives.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace util {

struct LogAttr {
  std::string_view key;
  std::variant<std::string_view, int64_t, uint64_t> value;

  LogAttr(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogAttr(std::string_view k, const std::string& v) : key(k), value(std::string_view(v)) {}
  LogAttr(std::string_view k, const char* v) : key(k), value(std::string_view(v)) {}
  LogAttr(std::string_view k, int64_t v) : key(k), value(v) {}
  LogAttr(std::string_view k, int v) : key(k), value(int64_t{v}) {}
  LogAttr(std::string_view k, uint64_t v) : key(k), value(v) {}
  LogAttr(std::string_view k, uint32_t v) : key(k), value(uint64_t{v}) {}
};

// kWarn is written only by opt-in features (the dead-man timer).
enum class LogLevel { kInfo, kWarn, kError };

class Logger {
 public:
  explicit Logger(std::FILE* out) : out_(out) {}

  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs);

 private:
  std::FILE* out_;
  std::mutex mu_;
};

// Renders one line (with its trailing newline) without writing it; the time is
// given as microseconds since the Unix epoch and formatted in local time.
std::string FormatLogLine(int64_t unix_micros, LogLevel level, std::string_view msg,
                          std::initializer_list<LogAttr> attrs);

// logfmt value quoting: the text as is, or in double quotes with escapes when it
// is empty or holds a space, '=', '"', a control character, invalid UTF-8, or a
// non-ASCII space or unprintable character.
void AppendLogValue(std::string& out, std::string_view v);

}  // namespace util
