#pragma once
// Two pieces of one job at once: `beside` on a thread started for it, `here`
// on the calling thread. Returns when both are done; an exception from either
// reaches the caller (the first piece's when both throw). When no thread can
// be started, `beside` runs after `here` on the calling thread. For the
// large passes of a request that read a shared list and allocate little (the
// rails and the lookups of a PUT of many thousand entries): memory taken on
// the second thread would come from an allocator arena of its own, which
// keeps it after it is freed.
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace util {

// Lists shorter than this are walked on one thread: starting one (tens of
// microseconds) would cost more than the half of the walk it takes over.
constexpr size_t kRunBesideFrom = 8192;

template <class Here, class Beside>
void RunBeside(Here&& here, Beside&& beside) {
  std::exception_ptr beside_failed;
  std::thread second;
  try {
    second = std::thread([&] {
      try {
        beside();
      } catch (...) {
        beside_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    here();
    beside();
    return;
  }
  try {
    here();
  } catch (...) {
    second.join();
    throw;
  }
  second.join();
  if (beside_failed) std::rethrow_exception(beside_failed);
}

}  // namespace util
