/*
 * Tests the signal-driven cancellation context. Constructing it installs handlers for SIGTERM and
 * SIGINT; the first signal cancels its token and releases Wait, later signals stay caught, and
 * Stop restores the default dispositions. Stop is also exercised from several threads at once and
 * from a stop callback run by the cancellation itself.
 */
#include "daemon/process_context.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Queries the current disposition by passing a null new action, and returns only the handler
// field, which is SIG_DFL when nothing is installed.
void (*currentHandler(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// Waits (bounded) until the context is cancelled.
bool cancelledSoon(const daemon_app::ProcessContext& ctx) {
  for (int i = 0; i < 500 && !ctx.cancelled(); ++i) std::this_thread::sleep_for(10ms);
  return ctx.cancelled();
}

TEST(ProcessContext, FirstSignalCancelsLaterOnesAreCaught) {
  for (int sig : {SIGTERM, SIGINT}) {
    daemon_app::ProcessContext ctx;
    EXPECT_FALSE(ctx.cancelled());
    // Checked before kill, because with the default disposition the signal would end the test
    // process.
    EXPECT_NE(currentHandler(sig), SIG_DFL);
    ASSERT_EQ(kill(getpid(), sig), 0);
    ctx.Wait();
    EXPECT_TRUE(cancelledSoon(ctx));
    EXPECT_TRUE(ctx.token().stop_requested());
    // Still caught: these would end the test binary otherwise.
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(50ms);
    // Each pass builds a fresh context, so the second signal's pass also proves the handlers are
    // installed again after an earlier Stop.
    ctx.Stop();
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGINT), SIG_DFL);
  }
}

TEST(ProcessContext, StopFromManyThreads) {
  daemon_app::ProcessContext ctx;
  std::thread waiter([&] { ctx.Wait(); });
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { ctx.Stop(); });
  for (auto& t : stoppers) t.join();
  waiter.join();
  EXPECT_TRUE(ctx.cancelled());
  // A Stop after the context has already stopped must leave the dispositions at their defaults.
  ctx.Stop();
  EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
}

TEST(ProcessContext, StopFromAStopCallback) {
  daemon_app::ProcessContext ctx;
  // The callback runs on the thread that handles the signal.
  std::stop_callback cb(ctx.token(), [&] { ctx.Stop(); });
  kill(getpid(), SIGTERM);
  ctx.Wait();
  // Stop runs on the signal-handling thread and may finish after Wait returns, so this polls up to
  // 500 times, 10 ms apart, for the default disposition.
  for (int i = 0; i < 500 && currentHandler(SIGTERM) != SIG_DFL; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
}

}  // namespace
