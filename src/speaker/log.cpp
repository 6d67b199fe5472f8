/*
 * Formats and writes the speaker's log lines to standard error. Write drops debug lines, picks the
 * terminal form when stderr was a TTY at first use and the plain form otherwise, builds the line
 * without a lock, and takes the sink's mutex only for the write. Both formats sort fields stably
 * by key and quote values through the same escaping rules.
 */
#include "speaker/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

namespace speaker::log {
namespace {

const char* LevelWord(Level l) {
  switch (l) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warning";
    case Level::kError:
      return "error";
  }
  // Fallback for a value outside the enum.
  return "info";
}

const char* ShortWord(Level l) {
  switch (l) {
    case Level::kDebug:
      return "DEBU";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERRO";
  }
  return "INFO";
}

// ANSI SGR foreground colour codes.
int Colour(Level l) {
  switch (l) {
    case Level::kDebug:
      return 37;  // grey
    case Level::kInfo:
      return 36;  // cyan
    case Level::kWarn:
      return 33;  // yellow
    case Level::kError:
      return 31;  // red
  }
  return 36;
}

bool NeedsQuotes(std::string_view v) {
  // An empty value is quoted so it still shows as "" after the key.
  if (v.empty()) return true;
  return std::any_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unquoted, and so does a backslash when nothing else forces
    // quotes.
    return u <= 0x20 || u == 0x7f || c == '=' || c == '"';
  });
}

void AppendValue(std::string& out, std::string_view v) {
  if (!NeedsQuotes(v)) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    // Inside quotes, a quote or backslash is escaped so the closing quote stays unambiguous.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (u < 0x20 || u == 0x7f) {
      // Any other control byte becomes \x and two hex digits, for example \x1b.
      out.append(fmt::format("\\x{:02x}", u));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void SortByKey(Fields& f) {
  // Stable, so fields with the same key keep the caller's order.
  std::stable_sort(f.begin(), f.end(),
                   [](const Field& a, const Field& b) { return a.key < b.key; });
}

std::string UtcTime(int64_t unix_millis) {
  const std::time_t secs = static_cast<std::time_t>(unix_millis / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Millisecond remainder of the same timestamp; for example, 1500 gives 1970-01-01T00:00:01.500Z.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, unix_millis % 1000);
}

struct Sink {
  std::mutex mu;
  // Checked once, when the sink is first used; start is then the reference for terminal
  // timestamps.
  bool terminal = isatty(2) == 1;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Sink& TheSink() {
  static Sink s;
  return s;
}

void WriteAll(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(2, line.data(), line.size());
    // A short write continues with the rest of the line.
    if (n <= 0) return;  // nowhere to report a failing standard error
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string FormatPlain(int64_t unix_millis, Level level, std::string_view msg, Fields fields) {
  SortByKey(fields);
  std::string out = "time=" + UtcTime(unix_millis) + " level=" + LevelWord(level) + " msg=";
  AppendValue(out, msg);
  for (const Field& f : fields) {
    out.push_back(' ');
    out.append(f.key).push_back('=');
    AppendValue(out, f.value);
  }
  out.push_back('\n');
  return out;
}

std::string FormatTerminal(int64_t seconds_since_start, Level level, std::string_view msg,
                           Fields fields) {
  SortByKey(fields);
  const int c = Colour(level);
  std::string out =
      fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {:<44}", c, ShortWord(level), seconds_since_start, msg);
  for (const Field& f : fields) {
    out.append(fmt::format(" \x1b[{}m{}\x1b[0m=", c, f.key));
    AppendValue(out, f.value);
  }
  out.push_back('\n');
  return out;
}

void Write(Level level, std::string_view msg, Fields fields) {
  // Debug lines are dropped before any formatting is done.
  if (level < Level::kInfo) return;
  Sink& s = TheSink();
  std::string line;
  if (s.terminal) {
    const auto since = std::chrono::steady_clock::now() - s.start;
    line = FormatTerminal(std::chrono::duration_cast<std::chrono::seconds>(since).count(), level,
                          msg, std::move(fields));
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    line = FormatPlain(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), level,
                       msg, std::move(fields));
  }
  // Only the write is serialised; formatting above runs outside the lock.
  std::lock_guard lock(s.mu);
  WriteAll(line);
}

}  // namespace speaker::log
