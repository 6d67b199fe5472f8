#pragma once
// The daemon's command line, parsed with the rules of Go's flag package: one or
// two leading dashes, "-config path" or "-config=path", "-version[=bool]",
// "-check[=bool]", the
// last occurrence wins, and parsing stops at the first non-option, a lone "-"
// or after "--". Parsing is pure: it returns either the options or what to
// print on standard error and the exit status.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace daemon_app {

inline constexpr std::string_view kDefaultConfigPath = "/etc/quellroute/divorarored.yaml";

struct Options {
  std::string config_path{kDefaultConfigPath};
  bool version = false;
  // Load and validate the configuration, report the outcome and exit 0 or 1
  // without binding a socket or starting the speaker.
  bool check = false;
  std::vector<std::string> rest;  // arguments after the options; unused
};

// Parsing ends the process: -h/-help (status 0) or a malformed command line (2).
struct FlagExit {
  std::string stderr_text;
  int status = 2;
};

using FlagResult = std::variant<Options, FlagExit>;

// `program` is argv[0] as invoked; `args` are the arguments after it.
FlagResult ParseFlags(std::string_view program, const std::vector<std::string>& args);

std::string UsageText(std::string_view program);

// "divorarored 0.1.0 (abc1234, 2026-03-01T10:15:30Z)\n"
std::string VersionLine();

}  // namespace daemon_app
