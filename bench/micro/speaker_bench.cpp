// The speaker's side of a large PUT outside the RIB: handing 100,000 own
// paths to the serving loop the way reconciliation does (slices of 4,096,
// one wait per slice), and writing an UPDATE stream of that size into a
// loopback TCP connection in 64 KiB pieces, as each session's queue does.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bgp/paths.hpp"
#include "entries.hpp"
#include "speaker/speaker.hpp"

namespace {

std::vector<std::vector<speaker::Path>> PathSlices() {
  constexpr size_t kSlice = 4096;
  std::vector<std::vector<speaker::Path>> slices;
  const auto rtbh = bench::DefaultRtbh();
  for (const auto& a : bench::MakeEntries()) {
    if (slices.empty() || slices.back().size() == kSlice) slices.emplace_back();
    slices.back().push_back(*bgp::buildPath(rtbh, a));
  }
  return slices;
}

// No neighbour: what is left is the hand-off and the RIB's own work.
void BM_SpeakerHandOff(benchmark::State& state) {
  const auto slices = PathSlices();
  speaker::Speaker s;
  s.Serve();
  if (!s.StartBgp({64500, "127.0.0.1", -1}).ok()) {
    state.SkipWithError("speaker did not start");
    return;
  }
  for (auto _ : state) {
    for (const auto& slice : slices) benchmark::DoNotOptimize(s.AddPaths(slice));
    state.PauseTiming();
    for (const auto& slice : slices) benchmark::DoNotOptimize(s.DeletePaths(slice));
    state.ResumeTiming();
  }
  s.StopBgp();
  state.SetItemsProcessed(state.iterations() * bench::kEntries);
}
BENCHMARK(BM_SpeakerHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 UPDATEs of 62 octets (the size of one flowspec rule's UPDATE)
// through a loopback connection whose other end a thread drains.
void BM_SocketWrites(benchmark::State& state) {
  constexpr size_t kStream = 100000 * 62;
  constexpr size_t kPiece = 64 << 10;
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(lfd, 1) != 0 || getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback listener");
    if (lfd >= 0) close(lfd);
    return;
  }
  int wfd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(wfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    close(wfd);
    close(lfd);
    return;
  }
  int rfd = accept(lfd, nullptr, nullptr);
  std::thread drain([rfd] {
    std::vector<char> buf(1 << 20);
    while (read(rfd, buf.data(), buf.size()) > 0) {
    }
  });
  const std::string piece(kPiece, '\xff');
  for (auto _ : state) {
    for (size_t sent = 0; sent < kStream;) {
      const size_t n = std::min(kPiece, kStream - sent);
      const ssize_t w = write(wfd, piece.data(), n);
      if (w <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      sent += static_cast<size_t>(w);
    }
  }
  shutdown(wfd, SHUT_WR);
  drain.join();
  close(wfd);
  close(rfd);
  close(lfd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStream));
}
BENCHMARK(BM_SocketWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
