/*
 * Parses the daemon's command line in one left-to-right pass, producing either Options or a
 * FlagExit that holds the text for standard error and the exit status. Every error goes through
 * fail, which appends the usage text and sets status 2, while -h and -help return the bare usage
 * with status 0.
 */
#include "daemon/flags.hpp"

#include <fmt/format.h>

#include <optional>

#include "util/buildstamp.hpp"
#include "util/quote.hpp"

namespace daemon_app {
namespace {

// Go's strconv.ParseBool texts.
std::optional<bool> parseBool(std::string_view s) {
  // Only these exact spellings count, so "yes" or "on" gives nullopt and the caller reports a
  // parse error.
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

FlagExit fail(std::string_view program, std::string line) {
  line.push_back('\n');
  line += UsageText(program);
  return FlagExit{std::move(line), 2};
}

}  // namespace

std::string UsageText(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tconfig file (default {})\n"
      "  -version\n"
      "    \tprint version and exit\n",
      program, util::Quote(kDefaultConfigPath));
}

std::string VersionLine() {
  return fmt::format("divorarored {} ({}, {})\n", buildstamp::kVersion, buildstamp::kCommit,
                     buildstamp::kBuildTime);
}

FlagResult ParseFlags(std::string_view program, const std::vector<std::string>& args) {
  Options opts;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    // Parsing stops before a plain argument: for {"-config=a", "file", "-version"} it ends at
    // "file", and -version lands in rest unparsed.
    if (s.size() < 2 || s[0] != '-') break;  // a non-option, or a lone "-"
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    // Rejects forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(program, fmt::format("bad flag syntax: {}", s));
    }
    ++i;
    std::optional<std::string_view> value;
    // The search starts at 1, so the first character always belongs to the name; "-config=" gives
    // an empty value, which becomes the path.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    // Booleans take their value only after '='. With "-version false", version is set and "false"
    // becomes the first non-option, which ends parsing.
    if (name == "version" || name == "check") {
      bool& sw = name == "version" ? opts.version : opts.check;
      if (!value) {
        sw = true;
      } else if (auto b = parseBool(*value)) {
        sw = *b;
      } else {
        return fail(program, fmt::format("invalid boolean value {} for -{}: parse error",
                                         util::Quote(*value), name));
      }
    } else if (name == "config") {
      if (!value) {
        if (i >= args.size())
          return fail(program, fmt::format("flag needs an argument: -{}", name));
        // The next argument is taken whatever it looks like, so "-config -version" sets the path
        // to "-version".
        value = args[i++];
      }
      opts.config_path = std::string(*value);
    } else if (name == "help" || name == "h") {
      return FlagExit{UsageText(program), 0};
    } else {
      return fail(program, fmt::format("flag provided but not defined: -{}", name));
    }
  }
  // i counts every consumed argument, including a "--".
  opts.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return opts;
}

}  // namespace daemon_app
