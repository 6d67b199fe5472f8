/*
 * Runs the client end to end: parse the arguments, read the FILE when the command has one, resolve
 * the endpoint and token, send one request and print its answer. RequestFor maps each command to a
 * method, a path and the renderer for that answer. Usage, file, configuration and connection
 * failures return kExitUsage. A non-200 status, or an answer that cannot be rendered, returns
 * kExitDaemonError.
 */
#include "ctl/run.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "ctl/http_client.hpp"
#include "ctl/render.hpp"
#include "util/buildstamp.hpp"

namespace ctl {
namespace {

struct Request {
  const char* method;
  const char* target;
  util::Result<std::string> (*render)(std::string_view);
};

Request RequestFor(const std::string& command) {
  // "apply" falls through to the last line; ParseArgs has already refused any other command.
  if (command == "status") return {"GET", "/v0/neighbours", RenderNeighbours};
  if (command == "info") return {"GET", "/v0/status", RenderStatus};
  if (command == "get") return {"GET", "/v0/announcements", RenderAnnouncements};
  if (command == "plan") return {"POST", "/v0/announcements/plan", RenderPlan};
  return {"PUT", "/v0/announcements", RenderApplied};
}

util::Result<std::string> ReadInput(const std::string& file, std::istream& in) {
  // "-" reads the whole of in, up to its end.
  if (file == "-") return std::string(std::istreambuf_iterator<char>(in), {});
  std::ifstream f(file, std::ios::binary);
  if (!f) return util::Error{fmt::format("cannot read {}", file)};
  std::string body(std::istreambuf_iterator<char>(f), {});
  // bad() after reading means a read failure; reaching the end of the file is expected and is not
  // an error.
  if (f.bad()) return util::Error{fmt::format("cannot read {}", file)};
  return body;
}

}  // namespace

int Run(const std::vector<std::string>& args, const Env& env, std::istream& in, std::ostream& out,
        std::ostream& err) {
  const std::string prefix = std::string(kProgram) + ": ";
  auto opts = ParseArgs(args);
  if (!opts.ok()) {
    // A usage error is followed by a blank line and then the full usage text.
    err << prefix << opts.error().message << "\n\n" << Usage();
    return kExitUsage;
  }
  if (opts->help) {
    out << Usage();
    return kExitOk;
  }
  if (opts->version) {
    out << fmt::format("{} {} ({}, {})\n", kProgram, buildstamp::kVersion, buildstamp::kCommit,
                       buildstamp::kBuildTime);
    return kExitOk;
  }
  std::string body;
  // Only plan and apply set file, so the other commands send an empty body. The file is read
  // before the configuration, so an unreadable FILE fails first.
  if (!opts->file.empty()) {
    auto b = ReadInput(opts->file, in);
    if (!b.ok()) {
      err << prefix << b.error().message << "\n";
      return kExitUsage;
    }
    body = std::move(*b);
  }
  auto target = ResolveTarget(*opts, env);
  if (!target.ok()) {
    err << prefix << target.error().message << "\n";
    return kExitUsage;
  }
  const Request r = RequestFor(opts->command);
  auto answer = Exchange(target->endpoint, r.method, r.target, target->token, body,
                         std::chrono::seconds(opts->timeout_seconds));
  if (!answer.ok()) {
    err << prefix << answer.error().message << "\n";
    return kExitUsage;
  }
  if (answer->status != 200) {
    // The daemon's message: one line, or one per failed entry.
    std::string msg = Printable(answer->body, true);
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    err << prefix << "the daemon answered " << answer->status
        << (msg.find('\n') == std::string::npos ? ": " : ":\n") << msg << "\n";
    return kExitDaemonError;
  }
  if (opts->json) {
    out << answer->body;
    // The body is printed as received, with a final line break added only when it lacks one.
    if (!answer->body.ends_with('\n')) out << "\n";
    return kExitOk;
  }
  auto text = r.render(answer->body);
  if (!text.ok()) {
    err << prefix << text.error().message << "\n";
    return kExitDaemonError;
  }
  out << *text;
  return kExitOk;
}

}  // namespace ctl
