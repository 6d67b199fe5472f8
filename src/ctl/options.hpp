#pragma once
// The client's command line, and where its requests go: the API address and
// the token, from the command line, the environment or the daemon's own
// configuration file, in that order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/http_client.hpp"
#include "util/result.hpp"

namespace ctl {

inline constexpr std::string_view kProgram = "divorarored-ctl";
inline constexpr int64_t kDefaultTimeoutSeconds = 60;

struct Options {
  std::string command;  // status, info, get, plan, apply
  std::string file;     // plan and apply: the desired set ("-": standard input)
  bool json = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> config_path;
  std::optional<std::string> url;
  int64_t timeout_seconds = kDefaultTimeoutSeconds;
};

std::string Usage();

// A usage error's text names what is wrong.
util::Result<Options> ParseArgs(const std::vector<std::string>& args);

// Reads an environment variable; nullopt when unset.
using Env = std::function<std::optional<std::string>(const char* name)>;

struct Target {
  Endpoint endpoint;
  std::string token;
};

// --url, else DIVORARORED_URL, else api.listen of the configuration; the
// token from DIVORARORED_TOKEN, else api.token. The configuration (--config,
// else DIVORARORED_CONFIG, else the daemon's default path) is read only when
// one of the two is still missing.
util::Result<Target> ResolveTarget(const Options& o, const Env& env);

// "http://host:port", "http://[v6]:port" or "host:port" (a path after it is
// ignored). Only plain HTTP: the daemon serves no TLS.
util::Result<Endpoint> EndpointFromUrl(std::string_view url);
// The address the daemon listens on (api.listen) as one to connect to: the
// wildcards (empty, 0.0.0.0, ::) become the loopback address of their family.
util::Result<Endpoint> EndpointFromListen(std::string_view listen);

}  // namespace ctl
