// The speaker's side of originating 100,000 own paths: RIB insertion and the
// UPDATE encoding for each established session, whose writer takes its
// output every 256 paths (as the serving loop hands a batch over) and only
// counts the octets.
#include <benchmark/benchmark.h>

#include <memory>

#include "bgp/paths.hpp"
#include "entries.hpp"
#include "netaddr/netaddr.hpp"
#include "speaker/rib.hpp"

namespace {

std::vector<speaker::Path> MakePaths() {
  std::vector<speaker::Path> paths;
  const auto rtbh = bench::DefaultRtbh();
  for (const auto& a : bench::MakeEntries()) paths.push_back(*bgp::buildPath(rtbh, a));
  return paths;
}

void Drain(speaker::Rib& rib, int sessions, uint64_t& sent_octets) {
  std::string out;
  for (int i = 0; i < sessions; ++i) {
    bool more = true;
    while (more) {
      out.clear();
      more = rib.Produce(static_cast<uint64_t>(i + 1), out, 128u << 10);
      sent_octets += out.size();
    }
  }
}

// A RIB with `sessions` established eBGP sessions carrying both families.
std::unique_ptr<speaker::Rib> RibWithSessions(int sessions, uint64_t& sent_octets) {
  auto rib = std::make_unique<speaker::Rib>(64500, 0x7f000001);
  for (int i = 0; i < sessions; ++i) {
    speaker::PeerSession s;
    s.id = static_cast<uint64_t>(i + 1);
    s.address = "127.0.1." + std::to_string(i + 1);
    s.local_as = 64500;
    s.peer_as = 64501 + static_cast<uint32_t>(i);
    s.four_octet_as = true;
    s.ipv4_unicast = true;
    s.ipv4_flowspec = true;
    s.route_refresh = true;
    s.local_address = *netaddr::ParseAddr("127.0.0.1");
    s.peer_router_id = 0x7f000100u + static_cast<uint32_t>(i);
    rib->PeerUp(s);
  }
  Drain(*rib, sessions, sent_octets);
  return rib;
}

void BM_RibAddPath(benchmark::State& state) {
  const auto paths = MakePaths();
  uint64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rib = RibWithSessions(static_cast<int>(state.range(0)), sent);
    state.ResumeTiming();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!rib->AddPath(paths[i]).ok()) {
        state.SkipWithError("AddPath failed");
        break;
      }
      if (i % 256 == 255) Drain(*rib, static_cast<int>(state.range(0)), sent);
    }
    Drain(*rib, static_cast<int>(state.range(0)), sent);
    state.PauseTiming();
    rib.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  state.counters["octets_sent_per_path"] = benchmark::Counter(
      static_cast<double>(sent) / static_cast<double>(state.iterations() * paths.size()));
}
BENCHMARK(BM_RibAddPath)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A neighbour coming up with 100,000 own paths held: its initial table,
// walked and encoded as its writer takes it, octets counted.
void BM_RibInitialTable(benchmark::State& state) {
  const auto paths = MakePaths();
  uint64_t sent = 0;
  auto rib = RibWithSessions(0, sent);
  for (const auto& p : paths) (void)rib->AddPath(p);
  uint64_t id = 100;
  for (auto _ : state) {
    speaker::PeerSession s;
    s.id = ++id;
    s.address = "127.0.2.1";
    s.local_as = 64500;
    s.peer_as = 64599;
    s.four_octet_as = s.ipv4_unicast = s.ipv4_flowspec = s.route_refresh = true;
    s.local_address = *netaddr::ParseAddr("127.0.0.1");
    rib->PeerUp(s);
    std::string out;
    bool more = true;
    while (more) {
      out.clear();
      more = rib->Produce(id, out, 128u << 10);
      sent += out.size();
    }
    rib->PeerDown(id);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  state.counters["octets_per_table"] =
      benchmark::Counter(static_cast<double>(sent) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RibInitialTable)->Unit(benchmark::kMillisecond);

}  // namespace
