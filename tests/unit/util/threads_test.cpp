// The two helpers that put part of a request's work on a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "util/releaser.hpp"
#include "util/run_beside.hpp"

namespace {

TEST(RunBeside, BothPiecesRunAndTheirFailuresReachTheCaller) {
  int here = 0, beside = 0;
  util::RunBeside([&] { here = 1; }, [&] { beside = 2; });
  EXPECT_EQ(here + beside, 3);

  EXPECT_THROW(util::RunBeside([] {}, [] { throw std::runtime_error("beside"); }),
               std::runtime_error);
  // `here` failing still waits for `beside`, which may use the caller's data.
  std::atomic<bool> beside_done{false};
  EXPECT_THROW(util::RunBeside([] { throw std::logic_error("here"); },
                               [&] {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 beside_done = true;
                               }),
               std::logic_error);
  EXPECT_TRUE(beside_done);
}

// Counts the live values, so that a value lost or destroyed twice shows.
struct Counted {
  static inline std::atomic<int> live{0};
  bool owns = true;
  Counted() { ++live; }
  Counted(Counted&& o) noexcept : owns(o.owns) { o.owns = false; }
  Counted& operator=(Counted&& o) noexcept {
    if (owns) --live;
    owns = o.owns;
    o.owns = false;
    return *this;
  }
  ~Counted() {
    if (owns) --live;
  }
};

TEST(Releaser, EveryValueIsDestroyedOnceIncludingOneLeftAtShutdown) {
  {
    util::Releaser<Counted> r;
    for (int i = 0; i < 1000; ++i) r.Release(Counted{});
    for (int i = 0; i < 200 && Counted::live.load() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Counted::live.load(), 0);
    r.Release(Counted{});  // maybe still held when the releaser goes
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

}  // namespace
