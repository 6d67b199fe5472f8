/*
 * Runs malloc_trim on a worker thread woken by Request, with the flags and counter shared under
 * one mutex; the destructor sets stop_ and joins.
 */
#include "speaker/heap_trim.hpp"

#include <malloc.h>

namespace speaker {

// thread_ is declared last, so the other members are already initialised when Run starts.
HeapTrimmer::HeapTrimmer() : thread_([this] { Run(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void HeapTrimmer::Request() {
  {
    std::lock_guard lock(mu_);
    requested_ = true;
  }
  cv_.notify_one();
}

unsigned long HeapTrimmer::trims() const {
  std::lock_guard lock(mu_);
  return trims_;
}

void HeapTrimmer::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return requested_ || stop_; });
    // Stop wins over a pending request, so shutdown never waits for one more trim.
    if (stop_) return;
    requested_ = false;
    // The lock is released during the trim, so Request and trims() do not wait for it.
    lock.unlock();
    malloc_trim(0);
    lock.lock();
    ++trims_;
  }
}

}  // namespace speaker
