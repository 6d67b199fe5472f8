#pragma once
// The process context: one stop state shared by every task. It is cancelled by
// the first SIGINT or SIGTERM or by Stop(). From construction until Stop()
// further SIGINT/SIGTERM are caught and have no effect; Stop() gives both their
// default effect back, so a later signal ends the process at once.
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

namespace daemon_app {

class ProcessContext {
 public:
  // Installs the signal handlers and starts the watcher thread.
  ProcessContext();
  ~ProcessContext();
  ProcessContext(const ProcessContext&) = delete;
  ProcessContext& operator=(const ProcessContext&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  bool cancelled() const { return source_.stop_requested(); }
  // Blocks until the context is cancelled.
  void Wait();
  // Cancels the context and restores the default SIGINT/SIGTERM dispositions.
  // Safe from any thread, any number of times.
  void Stop();

 private:
  void watch();
  void release();

  std::stop_source source_;
  int pipe_[2] = {-1, -1};
  std::thread watcher_;
  std::once_flag released_;
};

}  // namespace daemon_app
