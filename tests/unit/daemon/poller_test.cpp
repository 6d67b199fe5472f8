#include "daemon/poller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "metrics/text_format.hpp"

namespace daemon_app {
namespace {

using namespace std::chrono_literals;
using States = std::optional<std::vector<api::PeerState>>;

// Answers PeerStates from a script, then with "no neighbours".
class ScriptedPeers : public api::Applier {
 public:
  explicit ScriptedPeers(std::deque<States> script) : script_(std::move(script)) {}

  api::ApplyResult ApplyDesired(std::stop_token,
                                const std::vector<announce::Announcement>&) override {
    return {};
  }
  std::vector<announce::Announcement> Current() override { return {}; }
  std::optional<std::vector<api::PeerState>> PeerStates(std::stop_token) override {
    std::lock_guard lock(mu_);
    ++calls_;
    cv_.notify_all();
    if (script_.empty()) return std::nullopt;
    States s = std::move(script_.front());
    script_.pop_front();
    return s;
  }

  // Waits (bounded) until at least n polls were made.
  bool WaitForCalls(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return calls_ >= n; });
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<States> script_;
  int calls_ = 0;
};

std::string SessionLines(const metrics::Metrics& m) {
  auto gathered = m.Gather();
  EXPECT_TRUE(gathered.ok());
  std::string all = metrics::EncodeText(gathered.value()), out;
  for (size_t pos = 0, end; (end = all.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = all.substr(pos, end + 1 - pos);
    if (line.starts_with("quellroute_session_up{")) out += line;
  }
  return out;
}

TEST(Poller, SetsSessionGaugePerNeighbourAndKeepsMissingOnes) {
  ScriptedPeers peers({
      std::vector<api::PeerState>{
          {"127.0.0.2", "ESTABLISHED"}, {"127.0.0.3", "ACTIVE"}, {"127.0.0.4", "ESTABLISHED"}},
      // 127.0.0.4 is missing: it keeps 1. Only the exact upper-case text counts.
      std::vector<api::PeerState>{{"127.0.0.2", "IDLE"}, {"127.0.0.3", "established"}},
      std::vector<api::PeerState>{},
  });
  metrics::Metrics m;
  std::stop_source ctx;
  {
    Poller poller(ctx.get_token(), peers, m, 5ms);
    poller.Start();
    // The fourth call answers "no neighbours" and changes nothing.
    ASSERT_TRUE(peers.WaitForCalls(4));
  }
  EXPECT_EQ(SessionLines(m),
            "quellroute_session_up{peer=\"127.0.0.2\"} 0\n"
            "quellroute_session_up{peer=\"127.0.0.3\"} 0\n"
            "quellroute_session_up{peer=\"127.0.0.4\"} 1\n");
}

TEST(Poller, NoPollAtStartAndCancellationEndsTheWaitAtOnce) {
  ScriptedPeers peers({std::vector<api::PeerState>{{"127.0.0.2", "ESTABLISHED"}}});
  metrics::Metrics m;
  std::stop_source ctx;
  Poller poller(ctx.get_token(), peers, m, std::chrono::hours(1));
  poller.Start();
  ctx.request_stop();
  // Returns only because cancelling the context woke the hour-long wait; a
  // hang here shows as a test timeout.
  poller.Join();
  EXPECT_EQ(peers.Calls(), 0);
  EXPECT_EQ(SessionLines(m), "");
}

}  // namespace
}  // namespace daemon_app
