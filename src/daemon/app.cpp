// The daemon's entry: command line, start-up in a fixed order, the wait for a
// stop signal, and the shutdown order under one 5-second deadline.
#include "daemon/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/api.hpp"
#include "bgp/server.hpp"
#include "config/config.hpp"
#include "daemon/api_listener.hpp"
#include "daemon/flags.hpp"
#include "daemon/listener_limits.hpp"
#include "daemon/metered_applier.hpp"
#include "daemon/metrics_listener.hpp"
#include "daemon/persisting_applier.hpp"
#include "daemon/poller.hpp"
#include "daemon/process_context.hpp"
#include "daemon/timed_applier.hpp"
#include "metrics/metrics.hpp"
#include "speaker/speaker.hpp"
#include "state/state_file.hpp"
#include "util/buildstamp.hpp"
#include "util/logger.hpp"

namespace daemon_app {
namespace {

// Reads the state file and says what became of it; an unusable file has
// been set aside and the daemon starts empty.
state::Loaded LoadState(util::Logger& logger, const config::Config& cfg) {
  state::Loaded l = state::Load(cfg.StateFile, cfg.Rails);
  switch (l.kind) {
    case state::Loaded::Kind::kAbsent:
      logger.Info("no state file", {{"path", cfg.StateFile}});
      break;
    case state::Loaded::Kind::kRestored:
      break;
    case state::Loaded::Kind::kSetAside:
      logger.Error("state file set aside",
                   {{"path", cfg.StateFile}, {"set_aside_as", l.set_aside_as}, {"err", l.problem}});
      break;
  }
  return l;
}

}  // namespace

int Main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // 1. Command line.
  FlagResult parsed = ParseFlags(program, args);
  if (auto* exit = std::get_if<FlagExit>(&parsed)) {
    std::fputs(exit->stderr_text.c_str(), stderr);
    return exit->status;
  }
  const Options& opts = std::get<Options>(parsed);

  // 2. The version line is the only thing ever written to standard output.
  if (opts.version) {
    std::fputs(VersionLine().c_str(), stdout);
    return 0;
  }

  // 3. Logger.
  util::Logger logger(stderr);

  // 4. Configuration.
  auto loaded = config::Load(opts.config_path);
  if (!loaded.ok()) {
    logger.Error("config", {{"err", loaded.error().message}});
    return 1;
  }
  const config::Config& cfg = *loaded;

  // -check stops here: the configuration loaded and passed validation. Nothing
  // has been bound or started, so the running daemon (if any) is untouched.
  if (opts.check) {
    logger.Info("config ok", {{"path", opts.config_path}});
    return 0;
  }

  // Descriptors: as many as the system lets this process have, with room kept
  // for the BGP sessions whatever the HTTP clients do.
  http::Limits api_limits = ToHttpLimits(cfg.API.Limits);
  http::Limits metrics_limits = ToHttpLimits(cfg.MetricsLimits);
  size_t metrics_max = cfg.MetricsListen.empty() ? 0 : metrics_limits.max_connections;
  const uint64_t open_files = RaiseOpenFileLimit();
  const bool lowered = FitConnectionLimits(open_files, cfg.BGP.Peers.size(),
                                           api_limits.max_connections, metrics_max);
  if (metrics_max > 0) metrics_limits.max_connections = metrics_max;

  // 5. Process context: SIGINT/SIGTERM are caught from here on.
  ProcessContext ctx;

  // 6. Metrics.
  auto metrics = metrics::New();

  // 7. Speaker and its control object.
  speaker::Speaker speaker;
  bgp::Server server(cfg.BGP, cfg.RTBH, speaker);

  // The appliers the control API uses, outermost last: the metrics, the
  // optional state file, then the status and the optional dead-man timer.
  // They only hold references; the timer's thread starts at step 12.
  meteredApplier metered(server, *metrics);
  std::unique_ptr<PersistingApplier> persisting;
  if (!cfg.StateFile.empty()) {
    persisting = std::make_unique<PersistingApplier>(metered, logger, cfg.StateFile);
  }
  api::Applier& below_timer = persisting ? static_cast<api::Applier&>(*persisting) : metered;
  TimedApplier applier(below_timer, logger, std::chrono::seconds(cfg.API.DesiredTTL),
                       buildstamp::kVersion);

  // The state file, when configured, is read before the speaker starts: its
  // set is applied as if PUT once the speaker runs and before any neighbour
  // is added, so the first table every neighbour gets holds it.
  state::Loaded restored;
  if (!cfg.StateFile.empty()) restored = LoadState(logger, cfg);
  const bool have_set = restored.kind == state::Loaded::Kind::kRestored;
  auto restore = [&] {
    if (!have_set) return;
    const api::ApplyResult r = applier.ApplyDesired(ctx.token(), restored.set);
    if (r.status.ok()) {
      logger.Info("state restored", {{"path", cfg.StateFile}, {"added", r.added}});
    } else {
      logger.Error(
          "state restored",
          {{"path", cfg.StateFile}, {"added", r.added}, {"err", r.status.error().message}});
    }
    std::vector<announce::Announcement>().swap(restored.set);
  };

  // 8. Start the speaker and add the neighbours.
  if (util::Status st = server.Start(ctx.token(), restore, have_set); !st.ok()) {
    logger.Error("bgp start", {{"err", st.error().message}});
    // End at once, undoing nothing: returning would run the destructors of the
    // speaker (which joins its serving thread and waits for sessions) and of
    // the process context, and the exit could hang or be delayed behind them.
    std::fflush(stderr);
    std::_Exit(1);
  }
  // 9. From here on the speaker is stopped on the way out.

  // 10.
  logger.Info("bgp started", {{"as", cfg.BGP.AS},
                              {"router_id", cfg.BGP.RouterID},
                              {"peers", static_cast<int64_t>(cfg.BGP.Peers.size())},
                              {"version", buildstamp::kVersion}});

  // 11. Neighbour-state poller.
  Poller poller(ctx.token(), server, *metrics);
  poller.Start();

  // 12. The control API over the metered applier, through the wrapper that
  // keeps the status and runs the optional dead-man timer.
  applier.Start();
  auto handler = api::New(cfg.API.Token, applier, cfg.Rails, &applier);
  if (lowered) {
    logger.Info("connection limits lowered",
                {{"open_files", static_cast<int64_t>(open_files)},
                 {"api_max_connections", static_cast<int64_t>(api_limits.max_connections)},
                 {"metrics_max_connections", static_cast<int64_t>(metrics_max)}});
  }
  ApiListener api_listener(logger, cfg, handler, api_limits, [&ctx] { ctx.Stop(); });
  api_listener.Start();

  // 13. Optional metrics listener.
  std::unique_ptr<MetricsListener> ml;
  if (!cfg.MetricsListen.empty()) {
    ml = std::make_unique<MetricsListener>(
        logger, cfg.MetricsListen, metrics->Handler(static_cast<size_t>(cfg.MetricsAcceptEntries)),
        metrics_limits);
    ml->Start();
  }

  // 14. Run until a signal or a failed API listener cancels the context.
  ctx.Wait();

  // Shutdown.
  logger.Info("shutting down");
  // One deadline for both listeners, independent of the cancelled context.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  api_listener.Shutdown(deadline);
  if (ml) ml->Shutdown(deadline);
  applier.Stop();
  server.Stop();
  ctx.Stop();
  // The process ends here with status 0. Whatever still runs (a request that
  // outlived the deadline, a poll in progress) is cut off with it rather than
  // waited for by the destructors of the objects above.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace daemon_app
