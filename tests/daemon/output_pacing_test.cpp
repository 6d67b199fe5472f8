// Output under load: what a neighbour is sent is made into UPDATEs only as
// its socket takes them. A neighbour that reads gets everything however much
// another one sends or however large the table is; one that stops reading is
// dropped with Cease 6/8 once its pending operations pass
// bgp.max_pending_updates, and gets the whole table when it comes back. The
// daemon's memory is the protective bound in each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/support/fake_peer.hpp"
#include "daemon/support/loopback_daemon.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::BgpType;
using testsupport::FakePeer;
using testsupport::Octets;

constexpr uint32_t kOwnAs = 64500;
constexpr uint32_t kReaderAs = 64502;
constexpr uint32_t kOtherAs = 64503;

size_t Get16(const uint8_t* p) {
  return static_cast<size_t>(p[0]) << 8 | p[1];
}

// Counts the prefixes of the UPDATEs a neighbour receives, and every other
// message type.
struct Tally {
  uint64_t announced = 0, withdrawn = 0, updates = 0, octets = 0, notifications = 0;
  uint64_t flow_announced = 0;

  void operator()(const uint8_t* m, size_t len) {
    octets += len;
    if (m[18] == static_cast<uint8_t>(BgpType::Notification)) ++notifications;
    if (m[18] != static_cast<uint8_t>(BgpType::Update)) return;
    ++updates;
    const size_t wlen = Get16(m + 19);
    const size_t alen = Get16(m + 21 + wlen);
    withdrawn += Prefixes(m + 21, wlen);
    announced += Prefixes(m + 23 + wlen + alen, len - 23 - wlen - alen);
    // A flowspec advertisement: MP_REACH_NLRI (type 14) among the attributes.
    for (size_t at = 23 + wlen; at + 3 <= 23 + wlen + alen;) {
      const uint8_t flags = m[at], type = m[at + 1];
      const size_t vlen = flags & 0x10 ? Get16(m + at + 2) : m[at + 2];
      if (type == 14) ++flow_announced;
      at += (flags & 0x10 ? 4 : 3) + vlen;
    }
  }
  static uint64_t Prefixes(const uint8_t* p, size_t len) {
    uint64_t n = 0;
    for (size_t at = 0; at < len; at += 1 + (p[at] + 7) / 8) ++n;
    return n;
  }
};

// Reads until `done` or the time is up; false when the connection ended.
template <class F>
bool ReadUntil(FakePeer& peer, Tally& t, std::chrono::seconds limit, F done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    if (!peer.Stream(200ms, std::ref(t))) return false;
  }
  return done();
}

void Put16(Octets& o, size_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}

// UPDATEs of up to 810 /32s each (4 KB), 10.0.0.0 onwards, next hop
// 10.255.0.1, AS_PATH 64503.
std::vector<Octets> FloodBatches(uint32_t routes) {
  const Octets attrs = {0x40, 1,    1,    0,    0x40, 2, 6,  2,    1, 0,
                        0,    0xFB, 0xF7, 0x40, 3,    4, 10, 0xFF, 0, 1};
  std::vector<Octets> batches(1);
  for (uint32_t from = 0; from < routes; from += 810) {
    const uint32_t n = std::min<uint32_t>(810, routes - from);
    Octets m(16, 0xFF);
    Put16(m, 23 + attrs.size() + 5 * n);
    m.push_back(2);
    Put16(m, 0);
    Put16(m, attrs.size());
    m.insert(m.end(), attrs.begin(), attrs.end());
    for (uint32_t i = from; i < from + n; ++i) {
      const uint32_t a = 0x0A000000u + i;
      m.insert(m.end(), {32, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    }
    if (batches.back().size() > (1u << 16)) batches.emplace_back();
    batches.back().insert(batches.back().end(), m.begin(), m.end());
  }
  return batches;
}

// Neighbour A sends 1,000,000 /32s; B, reading, gets every one of them as
// its own UPDATE and keeps its session; when A leaves, B gets them all
// withdrawn. Before, B was reset with 6/8 after some 365,000 routes.
TEST(Flood, ReadingNeighbourGetsAMillionRoutesFromAnother) {
  constexpr uint32_t kRoutes = 1'000'000;
  testsupport::LoopbackDaemon d(kOwnAs, {{"127.0.0.2", kReaderAs}, {"127.0.0.10", kOtherAs}});
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto b = d.Neighbour("127.0.0.2", kReaderAs);
  ASSERT_TRUE(b.ok()) << b.error().message;
  auto a = d.Neighbour("127.0.0.10", kOtherAs);
  ASSERT_TRUE(a.ok()) << a.error().message;
  const long base = testsupport::StatusKiB(d.proc().pid(), "VmRSS");

  const auto batches = FloodBatches(kRoutes);
  std::atomic<bool> sent_all = false;
  std::thread sender([&] {
    for (const auto& batch : batches) {
      if (!a->Send(batch).ok()) return;
    }
    sent_all = true;
  });
  Tally t;
  bool open = ReadUntil(*b, t, 240s, [&] { return t.announced >= kRoutes; });
  sender.join();
  const long peak = testsupport::StatusKiB(d.proc().pid(), "VmHWM");
  EXPECT_TRUE(sent_all);
  EXPECT_TRUE(open);
  EXPECT_EQ(t.announced, kRoutes);
  EXPECT_EQ(t.updates, kRoutes);  // one UPDATE per route learned
  EXPECT_EQ(t.notifications, 0u) << d.proc().Stderr();

  a->Close();
  open = ReadUntil(*b, t, 240s, [&] { return t.withdrawn >= kRoutes; });
  EXPECT_TRUE(open);
  EXPECT_EQ(t.withdrawn, kRoutes);
  EXPECT_EQ(t.notifications, 0u);
  std::this_thread::sleep_for(500ms);
  const long after = testsupport::StatusKiB(d.proc().pid(), "VmRSS");
  std::cout << "flood of " << kRoutes << " routes: VmRSS " << base << " KiB before, VmHWM " << peak
            << " KiB, VmRSS " << after << " KiB after the sender left\n";
#ifndef __SANITIZE_ADDRESS__
  // The learned table itself takes some hundreds of octets per route; what
  // waits for B must not come on top of it in bytes.
  EXPECT_LT(peak - base, 700L * 1024);
  // Once A's routes are gone the memory is handed back.
  EXPECT_LT(after - base, 64L * 1024);
#endif
  EXPECT_TRUE(d.proc().Running());
}

// A table whose encoding is larger than 64 MiB (34,000 rtbh routes with
// 1,009 communities, two to an UPDATE) reaches a neighbour that comes up
// after it was built, without a reset. Before, every such session was reset
// with 6/8, for ever.
TEST(Flood, TableLargerThan64MiBReachesALateNeighbour) {
  constexpr int kEntries = 34'000;
  testsupport::LoopbackConfigOptions o;
  o.as = kOwnAs;
  o.peers = {{"127.0.0.2", kReaderAs}};
  o.allowed_dst = "[10.0.0.0/8]";
  std::string communities;
  for (int i = 0; i < 1009; ++i) {
    communities += (i ? ", " : "") + std::string("\"65000:") + std::to_string(i) + "\"";
  }
  o.extra_yaml = "  max_rtbh: 40000\nrtbh:\n  communities: [" + communities + "]\n";
  testsupport::LoopbackDaemon d(o);
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  std::string body = R"({"announcements":[)";
  for (int i = 0; i < kEntries; ++i) {
    body += (i ? "," : "");
    body += R"({"id":"r","kind":"rtbh","match":{"dst_prefix":"10.1.)" + std::to_string(i / 256) +
            "." + std::to_string(i % 256) + R"(/32"}})";
  }
  body += "]}";
  auto rsp = d.Put(body, 120s);  // 34 million communities to check and build
  ASSERT_TRUE(rsp.ok()) << rsp.error().message;
  ASSERT_EQ(rsp->status, 200) << rsp->body;

  auto late = d.Neighbour("127.0.0.2", kReaderAs);
  ASSERT_TRUE(late.ok()) << late.error().message;
  Tally t;
  bool open = ReadUntil(*late, t, 120s, [&] { return t.announced >= uint64_t{kEntries}; });
  EXPECT_TRUE(open);
  EXPECT_EQ(t.announced, uint64_t{kEntries});
  EXPECT_EQ(t.updates, uint64_t{kEntries / 2});
  EXPECT_GT(t.octets, 64u << 20);
  EXPECT_EQ(t.notifications, 0u);
  // Still up a while later, and a refresh brings the whole table again.
  ASSERT_TRUE(late->SendRouteRefresh(1, 1).ok());
  open = ReadUntil(*late, t, 120s, [&] { return t.announced >= 2u * kEntries; });
  EXPECT_TRUE(open);
  EXPECT_EQ(t.announced, 2u * kEntries);
  EXPECT_EQ(t.notifications, 0u) << d.proc().Stderr();
}

// A neighbour that stops reading is dropped with Cease 6/8 once more than
// bgp.max_pending_updates operations wait for it; until then it costs a
// bounded amount per operation, the reading neighbour keeps its session, and
// on its return the dropped one gets the whole table.
TEST(Flood, NeighbourThatStopsReadingIsDroppedPastTheBoundAndGetsTheTableBack) {
  constexpr int kRules = 2000;
  testsupport::LoopbackConfigOptions o;
  o.as = kOwnAs;
  o.peers = {{"127.0.0.2", kReaderAs}, {"127.0.0.10", kOtherAs}};
  o.bgp_yaml = "  max_pending_updates: 20000\n";
  o.extra_yaml = "  max_flowspec: 5000\n";
  testsupport::LoopbackDaemon d(o);
  ASSERT_TRUE(d.Up()) << d.proc().Stderr();
  auto good = d.Neighbour("127.0.0.2", kReaderAs);
  ASSERT_TRUE(good.ok()) << good.error().message;
  auto sleepy = d.Neighbour("127.0.0.10", kOtherAs);
  ASSERT_TRUE(sleepy.ok()) << sleepy.error().message;
  const long base = testsupport::StatusKiB(d.proc().pid(), "VmRSS");
  long peak = base;

  // Every flip withdraws 2,000 rules and adds 2,000 others. Once the kernel's
  // buffers towards the sleepy neighbour are full, its operations wait in
  // the daemon until there are more than 20,000 of them.
  const std::string sets[2] = {testsupport::FlowSet(1, kRules),
                               testsupport::FlowSet(1 + kRules, kRules)};
  const std::string dropped = "code=6 state=ESTABLISHED subcode=8";
  Tally good_tally;
  int flips = 0;
  for (; flips < 200 && d.proc().Stderr().find(dropped) == std::string::npos; ++flips) {
    auto rsp = d.Put(sets[flips % 2]);
    ASSERT_TRUE(rsp.ok()) << "flip " << flips << ": " << rsp.error().message;
    ASSERT_EQ(rsp->status, 200) << rsp->body;
    ASSERT_TRUE(good->Stream(20ms, std::ref(good_tally)));
    peak = std::max(peak, testsupport::StatusKiB(d.proc().pid(), "VmRSS"));
  }
  std::cout << "stop-reading neighbour dropped after " << flips << " flips; VmRSS " << base
            << " KiB -> peak " << peak << " KiB\n";
  ASSERT_NE(d.proc().Stderr().find(dropped), std::string::npos) << flips << " flips";
  EXPECT_GT(flips, 5);  // not before 20,000 operations waited for it
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak - base, 64L * 1024);
#endif
  EXPECT_TRUE(sleepy->WaitClosed(10s));
  EXPECT_TRUE(good->Stream(500ms, std::ref(good_tally)));
  EXPECT_EQ(good_tally.notifications, 0u);

  // Back again: the whole current set, one UPDATE per rule.
  sleepy->Close();
  auto back = d.Neighbour("127.0.0.10", kOtherAs);
  ASSERT_TRUE(back.ok()) << back.error().message;
  Tally t;
  EXPECT_TRUE(ReadUntil(*back, t, 60s, [&] { return t.flow_announced >= kRules; }));
  EXPECT_EQ(t.flow_announced, uint64_t{kRules});
  EXPECT_TRUE(d.proc().Running());
}

}  // namespace
