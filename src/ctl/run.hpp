#pragma once
// The client as a whole: a command line in, one request to the daemon, its
// answer printed, an exit status out (0 done, 1 the daemon answered an error,
// 2 a usage, configuration, file or connection error).
#include <iosfwd>
#include <string>
#include <vector>

#include "ctl/options.hpp"

namespace ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDaemonError = 1;
inline constexpr int kExitUsage = 2;

// `args` without the program name.
int Run(const std::vector<std::string>& args, const Env& env, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace ctl
