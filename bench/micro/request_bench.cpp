// What a PUT of 100,000 entries costs before the speaker is involved: decoding
// the body and checking it against large rails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "announce/json.hpp"
#include "api/rails.hpp"
#include "entries.hpp"

namespace {

void BM_DecodeDesired(benchmark::State& state) {
  const std::string body = bench::DesiredBody(bench::MakeEntries());
  for (auto _ : state) {
    auto decoded = announce::DecodeDesired(body);
    // Also compares the count, so a decode that silently drops entries is treated as a failure.
    if (!decoded.ok() || decoded->size() != static_cast<size_t>(bench::kEntries)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
  // Counts the whole body each iteration, which gives a decode throughput in bytes alongside
  // entries.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeDesired)->Unit(benchmark::kMillisecond);

void BM_CheckRails(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  const auto rails = bench::MakeRails();
  for (auto _ : state) {
    // Checks the unprepared RailsConfig on every iteration, so each check includes whatever setup
    // CheckRails does per call.
    util::Status st = api::CheckRails(rails, entries);
    if (!st.ok()) {
      // Stops at the first refusal and reports the status message.
      state.SkipWithError(st.error().message.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_CheckRails)->Unit(benchmark::kMillisecond);

}  // namespace
