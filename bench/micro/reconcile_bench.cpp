// Reconciliation of 100,000 entries over a pathOps that does nothing, the
// path construction that Server::add runs for every entry, and the whole way
// of a repeated PUT.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>

#include "announce/json.hpp"
#include "api/rails.hpp"
#include "bgp/paths.hpp"
#include "bgp/server.hpp"
#include "entries.hpp"

namespace {

class CountingOps : public bgp::pathOps {
 public:
  util::Status add(std::stop_token, const announce::Announcement&) override {
    ++adds;
    return {};
  }
  util::Status del(std::stop_token, const announce::Announcement&) override {
    ++dels;
    return {};
  }
  int64_t adds = 0, dels = 0;
};

void FillCurrent(bgp::CurrentMap& m, const std::vector<announce::Announcement>& entries) {
  for (const auto& a : entries) m.Insert(a.CanonicalKey(), a);
}

// A repeated PUT that changes nothing: no pathOps call at all.
void BM_DiffApplyNothingToChange(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  bgp::CurrentMap current;
  FillCurrent(current, entries);
  CountingOps ops;
  for (auto _ : state) {
    auto r = bgp::diffApply({}, ops, current, entries);
    benchmark::DoNotOptimize(r);
  }
  if (ops.adds || ops.dels) state.SkipWithError("pathOps was called");
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_DiffApplyNothingToChange)->Unit(benchmark::kMillisecond);

// The first PUT: every entry is added (the map is emptied outside the timing).
void BM_DiffApplyAllAdded(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  CountingOps ops;
  for (auto _ : state) {
    state.PauseTiming();
    auto current = std::make_unique<bgp::CurrentMap>();
    state.ResumeTiming();
    auto r = bgp::diffApply({}, ops, *current, entries);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    current.reset();
    state.ResumeTiming();
  }
  if (ops.adds != state.iterations() * bench::kEntries)
    state.SkipWithError("not every entry was added");
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_DiffApplyAllAdded)->Unit(benchmark::kMillisecond);

void BM_BuildPath(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  const auto rtbh = bench::DefaultRtbh();
  for (auto _ : state) {
    for (const auto& a : entries) {
      auto p = bgp::buildPath(rtbh, a);
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_BuildPath)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What a repeated PUT of 100,000 entries costs before its answer, end to end
// on one thread: the body decoded, checked against prepared rails, and diffed
// against the set it already names.
void BM_UnchangedPut(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  const std::string body = bench::DesiredBody(entries);
  auto rails = api::PreparedRails::Prepare(bench::MakeRails());
  if (!rails) {
    state.SkipWithError(rails.error().message.c_str());
    return;
  }
  bgp::CurrentMap current;
  FillCurrent(current, entries);
  CountingOps ops;
  for (auto _ : state) {
    auto desired = announce::DecodeDesired(body);
    if (!desired || !rails->Check(*desired)) {
      state.SkipWithError("body refused");
      break;
    }
    auto r = bgp::diffApply({}, ops, current, *desired);
    benchmark::DoNotOptimize(r);
  }
  if (ops.adds || ops.dels) state.SkipWithError("pathOps was called");
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_UnchangedPut)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The body the end-to-end benchmark PUTs: 100,000 flowspec discard rules for
// 10.0.0.0/32 upwards, as one line, against rails of one allowed prefix. Arg
// picks the stage timed (0 decode, 1 rails, 2 diff, 3 all three), so that the
// stages of the unchanged PUT into a router can be compared one by one.
std::string FlowspecBody(int n) {
  std::string body = R"({"announcements":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body.push_back(',');
    const uint32_t a = (10u << 24) + static_cast<uint32_t>(i);
    body += fmt::format(
        R"({{"id":"b{}","kind":"flowspec","match":{{"dst_prefix":"{}.{}.{}.{}/32"}},"action":{{"discard":true}}}})",
        i, a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  }
  body += "]}";
  return body;
}

void BM_UnchangedFlowspecPut(benchmark::State& state) {
  const std::string body = FlowspecBody(bench::kEntries);
  config::RailsConfig rc;
  rc.AllowedDst = {"10.0.0.0/8"};
  rc.MaxFlowspec = bench::kEntries;
  rc.MaxRTBH = bench::kEntries;
  auto rails = api::PreparedRails::Prepare(rc);
  auto decoded = announce::DecodeDesired(body);
  if (!rails || !decoded) {
    state.SkipWithError("body or rails refused");
    return;
  }
  bgp::CurrentMap current;
  FillCurrent(current, *decoded);
  CountingOps ops;
  const int64_t stage = state.range(0);
  for (auto _ : state) {
    if (stage == 0 || stage == 3) {
      auto d = announce::DecodeDesired(body);
      if (!d) state.SkipWithError("decode failed");
      if (stage == 3) {
        if (!rails->Check(*d)) state.SkipWithError("rails refused");
        auto r = bgp::diffApply({}, ops, current, *d);
        benchmark::DoNotOptimize(r);
      }
      benchmark::DoNotOptimize(d);
    } else if (stage == 1) {
      if (!rails->Check(*decoded)) state.SkipWithError("rails refused");
    } else {
      auto r = bgp::diffApply({}, ops, current, *decoded);
      benchmark::DoNotOptimize(r);
    }
  }
  if (ops.adds || ops.dels) state.SkipWithError("pathOps was called");
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_UnchangedFlowspecPut)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
