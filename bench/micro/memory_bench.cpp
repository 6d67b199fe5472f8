// Heap held per announced entry, counted by the allocator (mallinfo2: bytes in
// use), so freed scratch memory and allocator slack do not blur the figure:
// the announcer's current set after a PUT of 100,000 entries, and the
// speaker's RIB holding their paths with 1 and 8 established sessions.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

#include "bgp/paths.hpp"
#include "bgp/server.hpp"
#include "entries.hpp"
#include "netaddr/netaddr.hpp"
#include "speaker/rib.hpp"

namespace {

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

class NoOps : public bgp::pathOps {
 public:
  util::Status add(std::stop_token, const announce::Announcement&) override { return {}; }
  util::Status del(std::stop_token, const announce::Announcement&) override { return {}; }
};

void BM_MemoryCurrentSet(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  double per_entry = 0;
  for (auto _ : state) {
    NoOps ops;
    auto current = std::make_unique<bgp::CurrentMap>();
    const size_t before = HeapInUse();
    auto r = bgp::diffApply({}, ops, *current, entries);
    const size_t after = HeapInUse();
    if (r.added != bench::kEntries) state.SkipWithError("not every entry was added");
    per_entry = static_cast<double>(after - before) / bench::kEntries;
  }
  state.counters["bytes_per_entry"] = per_entry;
}
BENCHMARK(BM_MemoryCurrentSet)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryRib(benchmark::State& state) {
  std::vector<speaker::Path> paths;
  const auto rtbh = bench::DefaultRtbh();
  for (const auto& a : bench::MakeEntries()) paths.push_back(*bgp::buildPath(rtbh, a));
  double per_entry = 0;
  for (auto _ : state) {
    auto rib = std::make_unique<speaker::Rib>(64500, 0x7f000001);
    for (int i = 0; i < state.range(0); ++i) {
      speaker::PeerSession s;
      s.id = static_cast<uint64_t>(i + 1);
      s.address = "127.0.1." + std::to_string(i + 1);
      s.local_as = 64500;
      s.peer_as = 64501 + static_cast<uint32_t>(i);
      s.four_octet_as = s.ipv4_unicast = s.ipv4_flowspec = s.route_refresh = true;
      s.local_address = *netaddr::ParseAddr("127.0.0.1");
      s.peer_router_id = 0x7f000100u + static_cast<uint32_t>(i);
      rib->PeerUp(s);
    }
    // Every session takes its output as it comes: nothing stays pending.
    std::string out;
    auto drain = [&] {
      for (int i = 0; i < state.range(0); ++i) {
        while (rib->Produce(static_cast<uint64_t>(i + 1), out, 128u << 10)) out.clear();
        out.clear();
      }
    };
    drain();
    out.shrink_to_fit();
    const size_t before = HeapInUse();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!rib->AddPath(paths[i]).ok()) state.SkipWithError("AddPath failed");
      if (i % 256 == 255) drain();
    }
    drain();
    out.clear();
    out.shrink_to_fit();
    per_entry = static_cast<double>(HeapInUse() - before) / static_cast<double>(paths.size());
  }
  state.counters["bytes_per_entry"] = per_entry;
}
BENCHMARK(BM_MemoryRib)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
