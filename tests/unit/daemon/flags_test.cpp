/*
 * Checks the daemon's command-line parser. ParseFlags returns either Options or a FlagExit
 * carrying an exit status and the text for stderr. Flags take one or two dashes, with a value
 * after "=" or in the next argument, and a later flag overrides an earlier one. Parsing stops at
 * the first non-option, and everything from there lands in rest. Help exits with 0 and only the
 * usage text, while each error exits with 2 and one message line before the usage.
 */
#include "daemon/flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using daemon_app::FlagExit;
using daemon_app::Options;

// Passed as the program name. The usage header repeats it as given.
constexpr const char* kProg = "/usr/sbin/divorarored";

// The exact usage text that help prints and that every error message is followed by.
const std::string kUsage =
    "Usage of /usr/sbin/divorarored:\n"
    "  -config string\n"
    "    \tconfig file (default \"/etc/quellroute/divorarored.yaml\")\n"
    "  -version\n"
    "    \tprint version and exit\n";

TEST(Flags, UsageText) {
  EXPECT_EQ(daemon_app::UsageText(kProg), kUsage);
}

struct Accepted {
  std::vector<std::string> args;
  std::string config;
  bool version;
  std::vector<std::string> rest;
};

TEST(Flags, Accepted) {
  const std::string def = "/etc/quellroute/divorarored.yaml";
  // def is the path used when no -config is given. "-config=" sets an empty path rather than the
  // default. The boolean spellings accepted here are 1, 0, T, F, true and false in lower, upper
  // and capitalised case.
  const Accepted cases[] = {
      {{}, def, false, {}},
      {{"-config", "/a.yaml"}, "/a.yaml", false, {}},
      {{"--config", "/a.yaml"}, "/a.yaml", false, {}},
      {{"-config=/a.yaml"}, "/a.yaml", false, {}},
      {{"--config=/a=b.yaml"}, "/a=b.yaml", false, {}},
      {{"-config="}, "", false, {}},
      {{"-config", "/a", "-config", "/b"}, "/b", false, {}},
      {{"-config", "-version"}, "-version", false, {}},  // the next argument is the value
      {{"-version"}, def, true, {}},
      {{"--version", "-config", "/x"}, "/x", true, {}},
      {{"-version=false"}, def, false, {}},
      {{"-version", "-version=0"}, def, false, {}},
      {{"-version=F", "-version=T"}, def, true, {}},
      {{"-version=TRUE"}, def, true, {}},
      {{"-version=True"}, def, true, {}},
      {{"-version=1"}, def, true, {}},
      {{"-version=FALSE"}, def, false, {}},
      // Parsing stops at the first non-option; "--" is consumed, "-" is not.
      {{"extra", "-version"}, def, false, {"extra", "-version"}},
      {{"-version", "false"}, def, true, {"false"}},
      {{"-config", "/a", "--", "-version"}, "/a", false, {"-version"}},
      {{"-", "-version"}, def, false, {"-", "-version"}},
      {{"-version", "-", "-x"}, def, true, {"-", "-x"}},
  };
  // label joins the arguments, so a failing case shows its own command line.
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto r = daemon_app::ParseFlags(kProg, c.args);
    const auto* o = std::get_if<Options>(&r);
    // When a FlagExit comes back instead of Options, its stderr text is printed to explain why.
    ASSERT_NE(o, nullptr) << label << std::get<FlagExit>(r).stderr_text;
    EXPECT_EQ(o->config_path, c.config) << label;
    EXPECT_EQ(o->version, c.version) << label;
    EXPECT_EQ(o->rest, c.rest) << label;
  }
}

// -check is a boolean switch with the same forms as -version.
TEST(Flags, CheckSwitch) {
  const struct {
    std::vector<std::string> args;
    bool check;
  } cases[] = {
      {{}, false},
      {{"-check"}, true},
      {{"--check", "-config", "/x"}, true},
      {{"-check=false"}, false},
      {{"-check", "-check=0"}, false},
      {{"extra", "-check"}, false},
  };
  for (const auto& c : cases) {
    auto r = daemon_app::ParseFlags(kProg, c.args);
    const auto* o = std::get_if<Options>(&r);
    ASSERT_NE(o, nullptr) << std::get<FlagExit>(r).stderr_text;
    EXPECT_EQ(o->check, c.check) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_FALSE(o->version);
  }
  // "maybe" is not a boolean, so the result is status 2, the message line, then the usage.
  auto bad = daemon_app::ParseFlags(kProg, {"-check=maybe"});
  const auto* e = std::get_if<FlagExit>(&bad);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 2);
  EXPECT_EQ(e->stderr_text, "invalid boolean value \"maybe\" for -check: parse error\n" + kUsage);
}

struct Refused {
  std::vector<std::string> args;
  std::string message;  // the line before the usage text; empty for help
  int status;
};

TEST(Flags, HelpAndErrors) {
  // -help=x still means help, with its value ignored. -h before an unknown -x wins because parsing
  // stops there. Messages show one dash however many were typed, flag names are case-sensitive,
  // and three dashes or an empty name is bad syntax.
  const Refused cases[] = {
      {{"-h"}, "", 0},
      {{"--help"}, "", 0},
      {{"-help=x"}, "", 0},
      {{"-config", "/a", "-h", "-x"}, "", 0},
      {{"-x"}, "flag provided but not defined: -x", 2},
      {{"--nope=1"}, "flag provided but not defined: -nope", 2},
      {{"-Config", "/a"}, "flag provided but not defined: -Config", 2},
      {{"-config"}, "flag needs an argument: -config", 2},
      {{"-version", "--config"}, "flag needs an argument: -config", 2},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error", 2},
      {{"-version="}, "invalid boolean value \"\" for -version: parse error", 2},
      {{"-version=\"x\""}, "invalid boolean value \"\\\"x\\\"\" for -version: parse error", 2},
      {{"---config"}, "bad flag syntax: ---config", 2},
      {{"-=x"}, "bad flag syntax: -=x", 2},
      {{"--=x"}, "bad flag syntax: --=x", 2},
      // An error stops parsing: nothing after it is looked at.
      {{"-x", "-h"}, "flag provided but not defined: -x", 2},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto r = daemon_app::ParseFlags(kProg, c.args);
    const auto* e = std::get_if<FlagExit>(&r);
    ASSERT_NE(e, nullptr) << label;
    EXPECT_EQ(e->status, c.status) << label;
    // Help prints only the usage text, and an error puts its message line and a newline before it.
    EXPECT_EQ(e->stderr_text, c.message.empty() ? kUsage : c.message + "\n" + kUsage) << label;
  }
}

TEST(Flags, UsageNamesTheProgramAsInvoked) {
  // The usage header names the program exactly as it was passed, here a relative path.
  auto r = daemon_app::ParseFlags("./d", {"-h"});
  EXPECT_TRUE(std::get<FlagExit>(r).stderr_text.starts_with("Usage of ./d:\n"));
}

}  // namespace
