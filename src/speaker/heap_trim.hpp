#pragma once
// Hands the memory the allocator holds free back to the system (malloc_trim)
// on a thread of its own, so that the serving loop never waits for it. A
// large table going away, or a burst of output written, leaves many pages
// free inside the process; asking for a trim costs the loop one flag.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace speaker {

class HeapTrimmer {
 public:
  HeapTrimmer();
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  // Never blocks; requests made while a trim runs lead to one more trim.
  void Request();
  // Trims done so far.
  unsigned long trims() const;

 private:
  void Run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool stop_ = false;
  unsigned long trims_ = 0;
  std::thread thread_;
};

}  // namespace speaker
