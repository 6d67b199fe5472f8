/*
 * Parses the client's command line into Options and works out where its request goes. ParseArgs
 * separates options from words and checks each option's value. It then checks the command and how
 * many words follow it. ResolveTarget takes the address from --url or DIVORARORED_URL through
 * EndpointFromUrl, and the token from DIVORARORED_TOKEN. When either is still missing, it loads
 * the daemon's configuration and fills the gap from api.listen, through EndpointFromListen, or
 * from api.token.
 */
#include "ctl/options.hpp"

#include <fmt/format.h>

#include <charconv>

#include "config/config.hpp"
#include "http/server_support.hpp"
#include "util/quote.hpp"

namespace ctl {
namespace {

// The daemon's default configuration file.
constexpr std::string_view kDefaultConfigPath = "/etc/quellroute/divorarored.yaml";

// The commands that take a FILE word after them.
bool NeedsFile(std::string_view cmd) {
  return cmd == "plan" || cmd == "apply";
}

}  // namespace

// {0}, {1} and {2} are positional arguments, so each can appear in the text in any order.
std::string Usage() {
  return fmt::format(
      "Usage: {0} [options] COMMAND\n"
      "\n"
      "Commands:\n"
      "  status       every neighbour: state, negotiated values, counts, last error\n"
      "  info         the daemon: version, start, last apply, dead-man timer, counts\n"
      "  get          what is announced now\n"
      "  plan FILE    what a PUT of the desired set in FILE would change (changes nothing)\n"
      "  apply FILE   PUT the desired set in FILE (\"-\": standard input)\n"
      "\n"
      "Options:\n"
      "  --json             print the daemon's JSON answer as it is\n"
      "  --config PATH      the daemon's configuration (default {1})\n"
      "  --url URL          the API, e.g. http://127.0.0.1:8080 (default: api.listen)\n"
      "  --timeout SECONDS  for the whole request (default {2})\n"
      "  --version, --help\n"
      "\n"
      "Environment: DIVORARORED_URL, DIVORARORED_TOKEN (default: api.token of the\n"
      "configuration), DIVORARORED_CONFIG.\n"
      "Exit status: 0 done, 1 the daemon answered an error, 2 usage, configuration\n"
      "or connection error.\n",
      kProgram, kDefaultConfigPath, kDefaultTimeoutSeconds);
}

util::Result<Options> ParseArgs(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" and anything not starting with '-' are words, so "apply -" keeps "-" as the FILE
    // meaning standard input.
    if (a.size() < 2 || a[0] != '-') {
      words.emplace_back(a);
      continue;
    }
    // "--" ends the options: every later argument is a word, even one starting with '-'.
    if (a == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // One or two dashes are treated alike, so "-json", "--json", "-h" and "--h" all work.
    std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    // Uses the inline value if there is one; otherwise it consumes the next argument by advancing
    // i, so the loop does not see it again.
    auto take = [&]() -> util::Result<std::string> {
      if (value) return *value;
      if (i + 1 >= args.size()) return util::Error{fmt::format("option --{} needs a value", name)};
      return args[++i];
    };
    // Flags may repeat; giving one twice changes nothing.
    if (name == "json" || name == "help" || name == "h" || name == "version") {
      if (value) return util::Error{fmt::format("option --{} takes no value", name)};
      if (name == "json") o.json = true;
      if (name == "help" || name == "h") o.help = true;
      if (name == "version") o.version = true;
    } else if (name == "config" || name == "url" || name == "timeout") {
      auto v = take();
      if (!v.ok()) return v.error();
      if (name == "config") o.config_path = *v;
      if (name == "url") o.url = *v;
      if (name == "timeout") {
        int64_t t = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), t);
        // from_chars must consume the whole text: "30s" stops at 's' and is refused, as are "0"
        // and "90000", which are outside the range.
        if (ec != std::errc() || end != v->data() + v->size() || t < 1 || t > 86400) {
          return util::Error{fmt::format("--timeout wants whole seconds from 1 to 86400, not {}",
                                         util::Quote(*v))};
        }
        o.timeout_seconds = t;
      }
    } else {
      // Without its value: a token typed in the wrong place is not echoed.
      return util::Error{fmt::format("unknown option {}", a.substr(0, a.find('=')))};
    }
  }
  // With help or version, no command is needed and the words are not checked.
  if (o.help || o.version) return o;
  if (words.empty()) return util::Error{"no command given"};
  o.command = words[0];
  if (o.command != "status" && o.command != "info" && o.command != "get" && !NeedsFile(o.command)) {
    return util::Error{fmt::format("unknown command {}", util::Quote(o.command))};
  }
  // For example, "plan a.json b.json" has three words against the two wanted, so words[2],
  // "b.json", is named in the error.
  const size_t want = NeedsFile(o.command) ? 2 : 1;
  if (words.size() < want) return util::Error{fmt::format("{} needs a FILE", o.command)};
  if (words.size() > want) {
    return util::Error{
        fmt::format("{}: unexpected argument {}", o.command, util::Quote(words[want]))};
  }
  if (want == 2) o.file = words[1];
  return o;
}

util::Result<Endpoint> EndpointFromUrl(std::string_view url) {
  std::string_view rest = url;
  // Without "://", the whole text is taken as host and port; any scheme other than "http" is
  // refused.
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    if (rest.substr(0, scheme) != "http") {
      return util::Error{
          fmt::format("URL {}: only http:// is served by the daemon", util::Quote(url))};
    }
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  auto t = http::ParseListenAddress(rest);
  // Both a host and a non-zero port are required.
  if (!t.ok() || t->host.empty() || t->port == 0) {
    return util::Error{fmt::format("URL {}: want http://HOST:PORT", util::Quote(url))};
  }
  return Endpoint{t->host, t->port};
}

util::Result<Endpoint> EndpointFromListen(std::string_view listen) {
  auto t = http::ParseListenAddress(listen);
  if (!t.ok()) return t.error().Wrap("api.listen");
  if (t->port == 0)
    return util::Error{fmt::format("api.listen {} names no port", util::Quote(listen))};
  std::string host = t->host;
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  return Endpoint{host, t->port};
}

util::Result<Target> ResolveTarget(const Options& o, const Env& env) {
  std::optional<Endpoint> endpoint;
  // --url wins over the environment.
  std::optional<std::string> url = o.url ? o.url : env("DIVORARORED_URL");
  if (url) {
    auto e = EndpointFromUrl(*url);
    if (!e.ok()) return e.error();
    endpoint = *e;
  }
  std::optional<std::string> token = env("DIVORARORED_TOKEN");
  // When both are known, the configuration is never read, so a missing or unreadable file is then
  // no error.
  if (endpoint && token) return Target{*endpoint, *token};

  const std::string path =
      o.config_path.value_or(env("DIVORARORED_CONFIG").value_or(std::string(kDefaultConfigPath)));
  auto cfg = config::Load(path);
  if (!cfg.ok()) {
    // The loader's message is kept and followed by the two ways to avoid needing the file.
    return util::Error{fmt::format(
        "{} (set DIVORARORED_URL and DIVORARORED_TOKEN, or name a readable configuration "
        "with --config)",
        cfg.error().message)};
  }
  if (!endpoint) {
    auto e = EndpointFromListen(cfg->API.Listen);
    // Errors in api.listen are prefixed with the configuration's path.
    if (!e.ok()) return e.error().Wrap(path);
    endpoint = *e;
  }
  // A token from the environment wins over api.token even when it is empty, and Exchange then
  // sends no Authorization header.
  return Target{*endpoint, token.value_or(cfg->API.Token)};
}

}  // namespace ctl
