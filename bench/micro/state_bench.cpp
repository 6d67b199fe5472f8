// What the state file costs at 100,000 entries: writing it after an apply
// (encoding, then the atomic replacement with its two fsyncs), and reading it
// back at start (decoding and the rails). The write runs on the request's
// thread, never on the speaker's loop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "entries.hpp"
#include "state/state_file.hpp"

namespace {

// A directory of its own under $TMPDIR (or /tmp), removed afterwards.
struct BenchDir {
  BenchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/state-bench-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~BenchDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

void BM_StateFileEncode(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = state::Encode(entries);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateFileEncode)->Unit(benchmark::kMillisecond);

// Encoding and the atomic replacement, as after every apply that changed
// the set (wall time: most of it waits for the disk).
void BM_StateFileWrite(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  BenchDir dir;
  const std::string path = dir.path + "/state.json";
  for (auto _ : state) {
    util::Status st = state::Write(path, state::Encode(entries));
    if (!st.ok()) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_StateFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StateFileLoad(benchmark::State& state) {
  const auto entries = bench::MakeEntries();
  const auto rails = bench::MakeRails();
  BenchDir dir;
  const std::string path = dir.path + "/state.json";
  const std::string text = state::Encode(entries);
  for (auto _ : state) {
    state.PauseTiming();
    util::Status st = state::Write(path, text);
    state.ResumeTiming();
    state::Loaded l = state::Load(path, rails);
    if (!st.ok() || l.kind != state::Loaded::Kind::kRestored) {
      state.SkipWithError(l.problem.c_str());
      break;
    }
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_StateFileLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
