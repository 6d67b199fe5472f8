// The HTTP listeners under attack, against the running daemon: floods of
// chunk framing and of unfinished header blocks (memory stays bounded),
// thousands of stalled connections (other clients and BGP are still served,
// and the daemon closes the stalled ones itself), bodies that cannot be
// delimited (refused, never read as a second request), and answers given
// before the body is read (they reach a client that is still sending).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/support/http_client.hpp"
#include "daemon/support/loopback_daemon.hpp"
#include "daemon/support/process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpConn;
using testsupport::HttpResponse;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "test-token";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";
constexpr long kMemoryBoundKiB = 32 * 1024;

// AddressSanitizer keeps freed memory in quarantine instead of reusing it, so
// under it the resident set says nothing about what the daemon holds: the
// figures are printed but not held against the bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif
#else
constexpr bool kRssMeaningful = true;
#endif

void ExpectWithinMemoryBound(long growth_kib) {
  if (kRssMeaningful) {
    EXPECT_LT(growth_kib, kMemoryBoundKiB);
  }
}

// The daemon with its API and metrics listeners on free loopback ports;
// `api_yaml` adds lines to the api section, `extra_yaml` top-level keys.
class Listeners {
 public:
  explicit Listeners(const std::string& api_yaml = "", const std::string& extra_yaml = "")
      : api_port_(testsupport::FreeLoopbackPort()), metrics_port_(testsupport::FreeLoopbackPort()) {
    testsupport::LoopbackConfigOptions o;
    o.api_listen = "127.0.0.1:" + std::to_string(api_port_);
    o.metrics_listen = "127.0.0.1:" + std::to_string(metrics_port_);
    o.bgp_port = testsupport::FreeLoopbackPort();
    bgp_port_ = static_cast<uint16_t>(o.bgp_port);
    o.token = kToken;
    o.api_yaml = api_yaml;
    o.extra_yaml = extra_yaml;
    proc_ = std::make_unique<testsupport::Process>(std::vector<std::string>{
        testsupport::DaemonBinary(), "-config", dir_.Write("c.yaml", LoopbackConfig(o))});
  }
  ~Listeners() {
    proc_->Signal(SIGTERM);
    EXPECT_EQ(proc_->Wait(15s), 0) << proc_->Stderr();
  }

  bool Up() {
    if (!proc_->WaitForStderr("level=INFO msg=\"bgp started\"")) return false;
    return testsupport::WaitForTcpPort(api_port_) && testsupport::WaitForTcpPort(metrics_port_);
  }
  testsupport::Process& proc() { return *proc_; }
  uint16_t api() const { return api_port_; }
  uint16_t metrics() const { return metrics_port_; }
  uint16_t bgp() const { return bgp_port_; }
  long RssKiB() { return testsupport::StatusKiB(proc_->pid(), "VmRSS"); }

  HttpConn Open(uint16_t port) {
    auto c = HttpConn::Connect("127.0.0.1", port, 10s);
    EXPECT_TRUE(c.ok()) << c.error().message;
    return c.ok() ? std::move(*c) : HttpConn();
  }
  util::Result<HttpResponse> Healthz() {
    return testsupport::HttpDo("127.0.0.1", api_port_, {"GET", "/healthz", {}, ""}, 10s);
  }
  util::Result<HttpResponse> Put(const std::string& body) {
    return testsupport::HttpDo(
        "127.0.0.1", api_port_,
        {"PUT", "/v0/announcements", {{"Authorization", std::string("Bearer ") + kToken}}, body},
        10s);
  }

 private:
  testsupport::TempDir dir_;
  uint16_t api_port_, metrics_port_, bgp_port_ = 0;
  std::unique_ptr<testsupport::Process> proc_;
};

// Samples the daemon's resident set while `work` runs; returns the growth
// of the peak over the value before, in KiB.
template <class F>
long PeakGrowthKiB(Listeners& d, F work) {
  const long base = d.RssKiB();
  std::atomic<bool> done{false};
  long peak = base;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, d.RssKiB());
      std::this_thread::sleep_for(10ms);
    }
  });
  work();
  std::this_thread::sleep_for(200ms);
  done = true;
  sampler.join();
  return peak - base;
}

// Sends `head`, then `filler` again and again up to `most` octets or until the
// daemon stops taking them; returns the octets of filler sent.
size_t Flood(HttpConn& c, const std::string& head, const std::string& filler, size_t most) {
  if (!c.SendRaw(head).ok()) return 0;
  size_t sent = 0;
  while (sent < most && c.SendRaw(filler).ok()) sent += filler.size();
  return sent;
}

TEST(ListenerLimits, ChunkFramingFloodsAreCutShort) {
  Listeners d;
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  struct Case {
    const char* name;
    bool api;  // the API port with the token; else the metrics port, open to anyone
    std::string head;
  };
  const std::string scrape =
      "POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string put = "PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n" + kAuth +
                          "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"extension, metrics", false, scrape + "1;ext="},
      {"trailer, metrics", false, scrape + "1\r\nx\r\n0\r\nX-Trailer: "},
      {"extension, api", true, put + "1;ext="},
      {"trailer, api", true, put + "1\r\n{\r\n0\r\nX-Trailer: "},
  };
  constexpr size_t kMost = 64 << 20;  // per connection, if nothing cut it short
  constexpr int kConnections = 8;     // per case, all at once
  const std::string filler(64 << 10, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HttpConn> conns;
    for (int i = 0; i < kConnections; ++i) conns.push_back(d.Open(c.api ? d.api() : d.metrics()));
    std::vector<size_t> sent(kConnections);
    const long growth = PeakGrowthKiB(d, [&] {
      std::vector<std::thread> senders;
      for (int i = 0; i < kConnections; ++i) {
        senders.emplace_back([&, i] { sent[i] = Flood(conns[i], c.head, filler, kMost); });
      }
      for (auto& t : senders) t.join();
    });
    std::cout << c.name << ": " << kConnections << " connections, VmRSS growth " << growth
              << " KiB\n";
    ExpectWithinMemoryBound(growth);
    for (int i = 0; i < kConnections; ++i) {
      EXPECT_LT(sent[i], kMost) << "connection " << i << " was never cut short";
      auto r = conns[i].ReadResponse();
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->status, 400);
      EXPECT_TRUE(conns[i].ClosedByPeer(5s));
    }
  }
  auto h = d.Healthz();
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->status, 200);
}

// Connections of a flood or stall that hold no ephemeral port of 127.0.0.1:
// they come
// from 127.0.13.x with source ports above the system's ephemeral range, so
// tests running alongside, which bind free ports on 127.0.0.1, never find
// theirs taken. Closed when the object goes away.
class StalledClients {
 public:
  ~StalledClients() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The `i`th client connects to 127.0.0.1:port and sends `bytes`.
  bool Open(int i, uint16_t port, std::string_view bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    fds_.push_back(fd);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const timeval limit{10, 0};  // no send waits for long
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_port = htons(static_cast<uint16_t>(61000 + i % 4000));
    src.sin_addr.s_addr = htonl(0x7f000d01u + static_cast<uint32_t>(i / 4000));  // 127.0.13.1 ...
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
      return false;
    }
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // How many the daemon has closed (EOF or reset) so far.
  size_t Closed() {
    size_t closed = 0;
    for (int& fd : fds_) {
      if (fd >= 0) {
        char b[256];
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(fd);
          fd = -1;
        }
      }
      closed += fd < 0;
    }
    return closed;
  }
  size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

TEST(ListenerLimits, UnfinishedHeaderBlocksShareABoundedPool) {
  Listeners d;
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  // 200 connections each holding 1,000 KB of a header block that never ends
  // (the daemon closes the oldest of them as it goes: a send may fail).
  StalledClients conns;
  const std::string flood =
      "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Fill: " + std::string(1000 * 1000, 'h');
  int whole = 0;
  const long growth = PeakGrowthKiB(d, [&] {
    for (int i = 0; i < 200; ++i) whole += conns.Open(i, d.api(), flood);
  });
  std::cout << "200 x 1000 KB of unfinished headers (" << whole << " sent whole): VmRSS growth "
            << growth << " KiB\n";
  ExpectWithinMemoryBound(growth);

  // Those who finish their header block are served, a large one included:
  // the stalled ones are older and make room.
  auto h = d.Healthz();
  ASSERT_TRUE(h.ok()) << h.error().message;
  EXPECT_EQ(h->status, 200);
  auto big = testsupport::HttpDo(
      "127.0.0.1", d.api(), {"GET", "/healthz", {{"X-Big", std::string(1000 * 1000, 'b')}}, ""});
  ASSERT_TRUE(big.ok()) << big.error().message;
  EXPECT_EQ(big->status, 200);
}

// Raises this process's own descriptor limit to `want` (within the hard
// limit); returns the limit in force.
rlim_t RaiseOwnDescriptorLimit(rlim_t want) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = std::min(want, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  return rl.rlim_cur;
}

TEST(ListenerLimits, StalledConnectionsNeitherStarveOthersNorOutstayTheirLimits) {
  constexpr int kStalled = 6000;
  if (RaiseOwnDescriptorLimit(kStalled + 512) < kStalled + 512) {
    GTEST_SKIP() << "this process cannot hold " << kStalled << " connections";
  }
  // Small limits keep the test short; the defaults are seconds longer.
  Listeners d(
      "  header_timeout_seconds: 2\n  idle_timeout_seconds: 2\n  body_timeout_seconds: 2\n");
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();

  // Half a request line each, then nothing.
  StalledClients stalled;
  for (int i = 0; i < kStalled; ++i) {
    ASSERT_TRUE(stalled.Open(i, d.api(), "GET /heal")) << i << ": " << std::strerror(errno);
  }
  // A body that stops coming, and a keep-alive connection that goes quiet.
  HttpConn body_stall = d.Open(d.api());
  ASSERT_TRUE(body_stall
                  .SendRaw("PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n" + kAuth +
                           "Content-Length: 100\r\n\r\n{\"announ")
                  .ok());
  HttpConn idle = d.Open(d.api());
  ASSERT_TRUE(idle.Do({"GET", "/healthz", {}, ""}).ok());
  const auto opened = Clock::now();

  // Others are served at once, and so is a BGP neighbour.
  auto t0 = Clock::now();
  auto h = d.Healthz();
  const auto healthz_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  ASSERT_TRUE(h.ok()) << h.error().message;
  EXPECT_EQ(h->status, 200);
  t0 = Clock::now();
  auto p = d.Put(R"({"announcements":[{"kind":"rtbh","match":{"dst_prefix":"198.51.100.7/32"}}]})");
  const auto put_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->status, 200) << p->body;
  std::cout << kStalled << " stalled connections: /healthz in " << healthz_ms.count()
            << " ms, PUT in " << put_ms.count() << " ms, daemon descriptors "
            << testsupport::OpenDescriptors(d.proc().pid()) << "\n";
  EXPECT_LT(healthz_ms, 3s);
  EXPECT_LT(put_ms, 3s);
  // The default cap of 512 API connections, plus the daemon's own.
  EXPECT_LT(testsupport::OpenDescriptors(d.proc().pid()), 700);

  testsupport::FakePeerOptions peer;
  peer.source = "127.0.0.2";
  peer.port = d.bgp();
  peer.as = 64501;
  bool established = false;
  for (int i = 0; i < 40 && !established; ++i) {
    established = testsupport::FakePeer::Establish(peer, 5s).ok();
    if (!established) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(established);

  // Every stalled connection is closed by the daemon within its limit and a
  // few seconds.
  size_t closed = 0;
  bool body_closed = false, idle_closed = false;
  while (Clock::now() - opened < 2s + 4s &&
         (closed < stalled.size() || !body_closed || !idle_closed)) {
    closed = stalled.Closed();
    body_closed = body_closed || body_stall.ClosedByPeer(20ms);
    idle_closed = idle_closed || idle.ClosedByPeer(20ms);
    std::this_thread::sleep_for(100ms);
  }
  std::cout << "closed by the daemon: " << closed << " of " << stalled.size() << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count()
            << " ms\n";
  EXPECT_EQ(closed, stalled.size());
  EXPECT_TRUE(body_closed) << "the stalled body was not closed";
  EXPECT_TRUE(idle_closed) << "the idle connection was not closed";
}

TEST(ListenerLimits, BodiesThatCannotBeDelimitedAreRefused) {
  Listeners d;
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";
  const std::string put = "PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n" + kAuth;
  struct Case {
    const char* name;
    uint16_t port;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"gzip", d.api(), put + "Transfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"chunked, identity", d.api(),
       put + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled},
      {"gzip, then chunked", d.api(),
       put + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
      {"gzip on the metrics port", d.metrics(),
       "POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"chunk size not hex", d.api(),
       put + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" + smuggled},
      {"chunk size beyond 64 bits", d.api(),
       put + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n{}\r\n0\r\n\r\n" + smuggled},
      {"chunk data longer than its size", d.metrics(),
       "POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\nxyz\r\n0\r\n\r\n" +
           smuggled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConn conn = d.Open(c.port);
    ASSERT_TRUE(conn.SendRaw(c.raw).ok());
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_FALSE(conn.ReadResponse().ok()) << "a second answer";
  }
}

TEST(ListenerLimits, EarlyAnswersReachAClientThatIsStillSending) {
  Listeners d;
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  const std::string put = "PUT /v0/announcements HTTP/1.1\r\nHost: t\r\n";
  const std::vector<Case> cases = {
      {"no token", put + "Content-Length: 67108864\r\n\r\n", 401},
      {"too large", put + kAuth + "Content-Length: 1073741824\r\n\r\n", 413},
  };
  const std::string part(64 << 10, '[');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConn conn = d.Open(d.api());
    // A small send buffer, so that the body cannot all wait in buffers: it
    // arrives only while the daemon is still reading.
    const int sndbuf = 64 << 10;
    ASSERT_EQ(::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
    ASSERT_TRUE(conn.SendRaw(c.head).ok());
    // The client goes on sending its body before it looks for an answer.
    for (int i = 0; i < 12; ++i) {
      auto st = conn.SendRaw(part);
      EXPECT_TRUE(st.ok()) << "send " << i << ": " << st.error().message;
      if (!st.ok()) break;
    }
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, c.status) << r->body;
  }
}

}  // namespace
