// The serving loop and the management calls of the embedded speaker. Every
// call is posted to the loop thread and the caller waits on a small stack
// object, so the hand-off costs one posted handler and one wake-up.
#include "speaker/speaker.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "speaker/heap_trim.hpp"
#include "speaker/log.hpp"
#include "speaker/rib.hpp"
#include "speaker/session.hpp"
#include "speaker/settings.hpp"
#include "speaker/source_log_limiter.hpp"
#include "speaker/transport.hpp"

namespace speaker {
namespace {

constexpr const char* kNotStarted = "bgp server hasn't started yet";
constexpr const char* kSoftwareVersion = "divorarored/0.1.0";
// Readers of UPDATEs wait while a neighbour that reads has more than this
// many operations pending (a quarter of the bound when that is smaller).
constexpr size_t kReadHighWater = 65'536;

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

// One caller waiting for the loop.
class Waiter {
 public:
  // Notifies under the lock: the waiter may destroy this object as soon as it
  // sees `done_`, so nothing may touch it after the unlock.
  void Signal() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Signals its waiter when the last copy of the owning shared_ptr goes away:
// StopBgp hands copies to every closing connection.
class SignalOnRelease {
 public:
  explicit SignalOnRelease(Waiter* w) : waiter_(w) {}
  SignalOnRelease(const SignalOnRelease&) = delete;
  SignalOnRelease& operator=(const SignalOnRelease&) = delete;
  ~SignalOnRelease() { waiter_->Signal(); }

 private:
  Waiter* waiter_;
};

}  // namespace

struct Speaker::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::once_flag serve_once;

  HeapTrimmer trimmer;  // outlives the sessions, which ask it for trims

  // Loop-thread state below.
  bool started = false;
  SessionContext ctx{io, nullptr, 0, &trimmer, 0, 0, {}, {}, 0, false};
  std::unique_ptr<Rib> rib;
  Listeners listeners{io};
  SourceLogLimiter unknown_sources{{}};
  asio::steady_timer unknown_sources_timer{io};
  // When the timer set for the summaries fires, while it is set.
  std::optional<SourceLogLimiter::Time> unknown_sources_due;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;  // by address text
  uint64_t next_id = 1;

  ~Impl() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
    listeners.Close();
    sessions.clear();
  }

  std::vector<util::Status> RunBatch(const std::vector<Path>& paths, bool add);

  // Runs f on the loop and returns its result; on the loop thread itself it
  // runs at once.
  template <class F>
  auto Call(F&& f) -> decltype(f()) {
    if (std::this_thread::get_id() == thread.get_id()) return f();
    using R = decltype(f());
    Waiter w;
    if constexpr (std::is_void_v<R>) {
      asio::post(io, [&] {
        f();
        w.Signal();
      });
      w.Wait();
    } else {
      std::optional<R> out;
      asio::post(io, [&] {
        out.emplace(f());
        w.Signal();
      });
      w.Wait();
      return std::move(*out);
    }
  }

  util::Status StartBgp(const GlobalSettings& g) {
    if (started) return util::Error{"bgp server has already started"};
    auto id = RouterIdentifier(g.router_id);
    if (!id.ok()) return id.error();
    auto port = ListenPort(g.listen_port);
    if (!port.ok()) return port.error();
    if (*port) {
      auto st = listeners.Open(**port, [this](Socket&& s) { OnAccepted(std::move(s)); });
      if (!st.ok()) return st;
    }
    unknown_sources = SourceLogLimiter(
        {std::chrono::duration_cast<std::chrono::milliseconds>(g.unknown_source_log_interval),
         g.unknown_source_log_sources});
    ctx.local_as = g.as;
    ctx.router_id = *id;
    ctx.host_name = HostName();
    ctx.software_version = kSoftwareVersion;
    ctx.restart_time = g.restart_time;
    ctx.restarted = g.restarted;
    const size_t max_pending = g.max_pending_updates ? g.max_pending_updates : kDefaultMaxPending;
    rib = std::make_unique<Rib>(g.as, *id, max_pending);
    ctx.rib = rib.get();
    ctx.read_high_water = std::clamp<size_t>(max_pending / 4, 1, kReadHighWater);
    started = true;
    log::Info("speaker started", {{"as", std::to_string(g.as)},
                                  {"listen_port", std::to_string(g.listen_port)},
                                  {"router_id", g.router_id}});
    return util::Status::Ok();
  }

  util::Status AddPeer(const NeighborSettings& n) {
    if (!started) return util::Error{kNotStarted};
    if (sessions.count(n.address)) {
      return util::Error{fmt::format("neighbour {} already exists", n.address)};
    }
    auto remote = NeighborAddress(n.address, !n.local_address.empty());
    if (!remote.ok()) return remote.error();
    if (!n.password.empty()) {
      if (auto st = listeners.SetTcpMd5Key(*remote, n.password); !st.ok()) return st;
    }
    auto s = std::make_shared<Session>(ctx, n, std::move(*remote), next_id++);
    sessions.emplace(n.address, s);
    log::Info("neighbour added", {{"address", n.address}, {"peer_as", std::to_string(n.peer_as)}});
    s->Start();
    return util::Status::Ok();
  }

  void OnAccepted(Socket&& s) {
    boost::system::error_code ec;
    const netaddr::Addr remote = ToAddr(s.remote_endpoint(ec).address());
    const netaddr::Addr local = ToAddr(s.local_endpoint(ec).address());
    if (ec) return;
    std::vector<AcceptCandidate> candidates;
    std::vector<Session*> order;
    candidates.reserve(sessions.size());
    for (auto& [addr, session] : sessions) {
      candidates.push_back({addr, session->settings().local_address});
      order.push_back(session.get());
    }
    const AcceptDecision d = FilterIncoming(remote, local, candidates);
    switch (d.kind) {
      case AcceptDecision::Kind::kHandOver:
        order[d.index]->Offer(std::move(s));
        return;
      case AcceptDecision::Kind::kUnknownSource: {
        // The first from a source in full, later ones only counted.
        std::string source = netaddr::CanonicalText(remote);
        if (unknown_sources.Note(source, SourceLogLimiter::Time::clock::now())) {
          log::Info("closed connection from unknown source",
                    {{"local", netaddr::CanonicalText(local)}, {"source", std::move(source)}});
        }
        LogUnknownSourceCounts();
        break;
      }
      case AcceptDecision::Kind::kLocalMismatch:
        log::Info("closed connection to mismatched local address",
                  {{"address", candidates[d.index].address},
                   {"local", netaddr::CanonicalText(local)},
                   {"local_address", candidates[d.index].local_address}});
        break;
    }
    s.close(ec);
  }

  // Writes the counts of refused connections whose interval has ended, and
  // wakes up again when the next interval ends.
  void LogUnknownSourceCounts() {
    const std::string seconds = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(unknown_sources.settings().interval)
            .count());
    for (const auto& s : unknown_sources.TakeDue(SourceLogLimiter::Time::clock::now())) {
      if (s.source.empty()) {
        log::Info("closed connections from untracked unknown sources",
                  {{"connections", std::to_string(s.count)}, {"seconds", seconds}});
      } else {
        log::Info(
            "closed connections from unknown source",
            {{"connections", std::to_string(s.count)}, {"seconds", seconds}, {"source", s.source}});
      }
    }
    const auto next = unknown_sources.NextDue();
    if (!next || next == unknown_sources_due) return;
    unknown_sources_due = next;
    unknown_sources_timer.expires_at(*next);
    unknown_sources_timer.async_wait([this](boost::system::error_code ec) {
      if (ec) return;  // replaced by a sooner wait, or the speaker is going away
      unknown_sources_due.reset();
      LogUnknownSourceCounts();
    });
  }

  std::vector<std::pair<std::string, int>> Snapshot() const {
    std::vector<std::pair<std::string, int>> out;
    out.reserve(sessions.size());
    for (const auto& [addr, s] : sessions) out.emplace_back(addr, static_cast<int>(s->state()));
    return out;
  }

  // Stops every session and the listeners; `keep` is released by the last
  // connection to finish closing.
  void StopBgp(std::shared_ptr<void> keep, bool graceful) {
    for (auto& [addr, s] : sessions) {
      s->Stop(keep, graceful);
      log::Info("neighbour removed", {{"address", addr}});
    }
    sessions.clear();
    listeners.Close();
    if (rib) rib->Clear();
    ctx.rib = nullptr;
    rib.reset();
    if (started) log::Info("speaker stopped");
    started = false;
  }
};

std::string SessionStateName(int state) {
  static constexpr const char* kNames[] = {"UNKNOWN",  "IDLE",        "CONNECT",    "ACTIVE",
                                           "OPENSENT", "OPENCONFIRM", "ESTABLISHED"};
  if (state >= 0 && state < static_cast<int>(std::size(kNames))) return kNames[state];
  return std::to_string(state);
}

Speaker::Speaker() : impl_(std::make_unique<Impl>()) {}
Speaker::~Speaker() = default;

void Speaker::Serve() {
  std::call_once(impl_->serve_once,
                 [this] { impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); }); });
}

util::Status Speaker::StartBgp(const GlobalSettings& g) {
  return impl_->Call([&] { return impl_->StartBgp(g); });
}

util::Status Speaker::AddPeer(const NeighborSettings& n) {
  return impl_->Call([&] { return impl_->AddPeer(n); });
}

util::Status Speaker::ListPeers(std::stop_token stop,
                                const std::function<void(std::string_view, int)>& cb) {
  if (stop.stop_requested()) return util::Status::Ok();
  const auto snapshot = impl_->Call([&] { return impl_->Snapshot(); });
  for (const auto& [addr, state] : snapshot) {
    if (stop.stop_requested()) break;
    cb(addr, state);
  }
  return util::Status::Ok();
}

std::vector<NeighbourStatus> Speaker::ListNeighbours() {
  return impl_->Call([&] {
    std::vector<NeighbourStatus> out;
    out.reserve(impl_->sessions.size());
    for (const auto& [addr, s] : impl_->sessions) {
      NeighbourStatus& n = out.emplace_back();
      n.address = addr;
      n.peer_as = s->settings().peer_as;
      n.state = static_cast<int>(s->state());
      n.since = s->since();
      s->Report(n);
    }
    return out;
  });
}

util::Status Speaker::AddPath(const Path& p) {
  return impl_->Call([&]() -> util::Status {
    if (!impl_->started) return util::Error{kNotStarted};
    return impl_->rib->AddPath(p);
  });
}

util::Status Speaker::DeletePath(const Path& p) {
  return impl_->Call([&]() -> util::Status {
    if (!impl_->started) return util::Error{kNotStarted};
    return impl_->rib->DeletePath(p);
  });
}

namespace {
// A batch reaches the loop in chunks, so sessions' own events (keepalives,
// reads) are served between them; chunks are posted in order and the loop is
// one thread, so the operations still run in the order given.
constexpr size_t kBatchChunk = 256;
}  // namespace

std::vector<util::Status> Speaker::Impl::RunBatch(const std::vector<Path>& paths, bool add) {
  std::vector<util::Status> out(paths.size());
  auto run = [this, &paths, &out, add](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (!started) {
        out[i] = util::Error{kNotStarted};
      } else {
        out[i] = add ? rib->AddPath(paths[i]) : rib->DeletePath(paths[i]);
      }
    }
  };
  if (paths.empty()) return out;
  if (std::this_thread::get_id() == thread.get_id()) {
    run(0, paths.size());
    return out;
  }
  Waiter w;
  for (size_t from = 0; from < paths.size(); from += kBatchChunk) {
    const size_t to = std::min(paths.size(), from + kBatchChunk);
    const bool last = to == paths.size();
    asio::post(io, [&run, &w, from, to, last] {
      run(from, to);
      if (last) w.Signal();
    });
  }
  w.Wait();
  // A large batch replaces or frees many table entries.
  if (paths.size() >= kBatchChunk) trimmer.Request();
  return out;
}

std::vector<util::Status> Speaker::AddPaths(const std::vector<Path>& paths) {
  return impl_->RunBatch(paths, true);
}

std::vector<util::Status> Speaker::DeletePaths(const std::vector<Path>& paths) {
  return impl_->RunBatch(paths, false);
}

void Speaker::StopBgp(bool graceful) {
  Waiter all_closed;
  impl_->Call([&] { impl_->StopBgp(std::make_shared<SignalOnRelease>(&all_closed), graceful); });
  all_closed.Wait();
}

}  // namespace speaker
