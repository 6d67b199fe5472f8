#include "daemon/process_context.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>

namespace daemon_app {
namespace {

// Written by the signal handler; read by the watcher thread. A handler may only
// make async-signal-safe calls, so it just writes one byte to a pipe.
std::atomic<int> g_signal_fd{-1};

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

extern "C" void onSignal(int) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = kSignalled;
    [[maybe_unused]] auto n = ::write(fd, &b, 1);  // non-blocking: a full pipe loses nothing
  }
  errno = saved;
}

void setDisposition(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

ProcessContext::ProcessContext() {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) std::abort();
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  g_signal_fd.store(pipe_[1]);
  setDisposition(onSignal);
  watcher_ = std::thread([this] { watch(); });
}

ProcessContext::~ProcessContext() {
  release();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void ProcessContext::watch() {
  for (;;) {
    char b;
    ssize_t n = ::read(pipe_[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kQuit) return;
    // Every signal lands here; only the first one changes anything.
    source_.request_stop();
  }
}

void ProcessContext::Wait() {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, source_.get_token(), [] { return false; });
}

void ProcessContext::Stop() {
  source_.request_stop();
  release();
}

// Restores the default dispositions and ends the watcher, once.
void ProcessContext::release() {
  std::call_once(released_, [this] {
    setDisposition(SIG_DFL);
    g_signal_fd.store(-1);
    // The watcher may itself be the caller (from a stop callback): then it
    // cannot join itself; it ends after reading the quit byte and the
    // destructor joins it, before the pipe it reads is closed.
    char q = kQuit;
    while (::write(pipe_[1], &q, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    if (watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  });
}

}  // namespace daemon_app
