/*
 * Tests three server helpers: splitting a listen address into host and port with exact error
 * texts, formatting a timestamp as an HTTP date, and a blocking pool that starts a new job while
 * earlier ones are still blocked.
 */
#include "http/server_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

TEST(ParseListenAddress, FormsAndGoMessages) {
  struct Case {
    std::string in;
    std::string host;
    int port;  // -1: error
    std::string err;
  };
  // An empty host, as in ":8080", stands for all addresses; IPv6 hosts need brackets, and a port
  // given by name is rejected rather than looked up.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {"[::1]:8080", "::1", 8080, ""},
      {":8080", "", 8080, ""},
      {"localhost:80", "localhost", 80, ""},
      {"127.0.0.1", "", -1, "listen tcp: address 127.0.0.1: missing port in address"},
      {"::1:80", "", -1, "listen tcp: address ::1:80: too many colons in address"},
      {"[::1:80", "", -1, "listen tcp: address [::1:80: missing ']' in address"},
      {"[::1]", "", -1, "listen tcp: address [::1]: missing port in address"},
      {":http", "", -1, "listen tcp: lookup tcp/http: unknown port"},
      {":70000", "", -1, "listen tcp: address 70000: invalid port"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto r = http::ParseListenAddress(tc.in);
    if (tc.port < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, tc.err);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->host, tc.host);
      EXPECT_EQ(r->port, tc.port);
    }
  }
}

TEST(FormatHTTPDate, IMFFixdate) {
  // The result must be in IMF-fixdate form: day name, two-digit day, month name, year, 24-hour
  // time and the literal GMT.
  EXPECT_EQ(http::FormatHTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
}

TEST(BlockingPool, BlockedJobsDoNotDelayNewOnesUpToTheBound) {
  // Shared with the jobs, which may still be leaving wait() when the test ends.
  struct Shared {
    std::latch release{1};
    std::latch fourth{1};
    std::atomic<int> started{0};
  };
  // The jobs hold copies of this pointer, so the latches outlive the test body even if a job is
  // still returning from wait().
  auto sh = std::make_shared<Shared>();
  // A bound of 4 leaves room for the fourth job beside the three that block.
  http::BlockingPool pool(4);
  for (int i = 0; i < 3; ++i) {
    pool.Submit([sh] {
      sh->started++;
      sh->release.wait();
    });
  }
  pool.Submit([sh] { sh->fourth.count_down(); });
  sh->fourth.wait();  // would hang if the fourth job queued behind the blocked three
  // The jobs start on pool threads, so the counter may lag; this polls up to 500 times, 2 ms
  // apart.
  for (int i = 0; i < 500 && sh->started < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(sh->started.load(), 3);
  // Releases the three blocked jobs so their threads can end.
  sh->release.count_down();
}

}  // namespace
