/*
 * Starts child processes for tests, prepares the files they read and polls them with bounded
 * waits. A Process forks and execs with standard input from /dev/null and output and error sent to
 * files in its own TempDir, so they can be read at any moment. Running reaps the child without
 * blocking and caches its status in status_; Signal, Wait and the destructor check that cache, so
 * a reaped PID is not signalled or waited on again. LoopbackConfig renders options as YAML for
 * TempDir::Write.
 */
#include "daemon/support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/free_port.hpp"

namespace testsupport {

// Free on every address, as the daemon's BGP listener binds the wildcard address.
int FreeTcpPort() {
  return PickFreeTcpPort();
}

// A new socket is made for each attempt, and the deadline is checked only after an attempt, so
// even a zero timeout tries once; a failing socket() ends the wait at once.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp fills in the XXXXXX inside the string's own buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/divorarored-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::string p = path_ + "/" + std::string(name);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

// bgp_yaml goes between the port line and "peers:", so it must be indented by two to stay in the
// bgp section; extra_yaml lands at top level. A zero port or empty api_listen picks a new free
// port at each call.
std::string LoopbackConfig(const LoopbackConfigOptions& o) {
  std::ostringstream y;
  y << "bgp:\n"
    << "  as: " << o.as << "\n"
    << "  router_id: " << o.router_id << "\n"
    << "  port: " << (o.bgp_port ? o.bgp_port : FreeTcpPort()) << "\n"
    << o.bgp_yaml << "  peers:\n";
  for (const auto& [addr, as] : o.peers) {
    y << "    - address: " << addr << "\n      as: " << as << "\n";
  }
  y << "api:\n"
    << "  listen: "
    << (o.api_listen.empty() ? "127.0.0.1:" + std::to_string(FreeTcpPort()) : o.api_listen) << "\n"
    << "  token: " << o.token << "\n"
    << o.api_yaml;
  if (!o.metrics_listen.empty()) y << "metrics_listen: " << o.metrics_listen << "\n";
  y << "rails:\n"
    << "  allowed_dst: " << o.allowed_dst << "\n";
  y << o.extra_yaml;
  return y.str();
}

int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Process::Process(std::vector<std::string> argv)
    : out_path_(dir_.path() + "/stdout"), err_path_(dir_.path() + "/stderr") {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed (the test binary may have threads).
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) {
    std::perror("Process: open");
    std::abort();
  }
  // Taken before fork: if the parent died before prctl took effect, the child's parent PID differs
  // and it exits 127 instead of outliving the test.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid_ == 0) {
    // Die with the test binary, so a crashed test leaves no daemon behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // exec keeps the blocked-signal mask and ignored dispositions, so both are reset here before
    // the daemon inherits them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
}

Process::~Process() {
  // Kills and reaps with a blocking waitpid only when Running has not already reaped the child, so
  // no zombie remains.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool Process::Running() {
  if (status_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // An exit code is kept as is and a signal death as 128 plus the signal, so SIGTERM (15) gives
    // 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::string Process::Stdout() const {
  return ReadFile(out_path_);
}
std::string Process::Stderr() const {
  return ReadFile(err_path_);
}

std::vector<std::string> Process::StderrLines() const {
  std::vector<std::string> lines;
  std::string text = Stderr();
  size_t start = 0;
  // A final piece of text without a newline is not returned.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

bool Process::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitForStderrCount(needle, 1, timeout);
}

bool Process::WaitForStderrCount(std::string_view needle, int count,
                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read before checking liveness, so lines written just before exit count.
    bool alive = Running();
    std::string text = Stderr();
    int found = 0;
    // Searching resumes after each match, so occurrences do not overlap: "aa" is found once in
    // "aaa".
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
      if (++found >= count) return true;
    }
    if (!alive || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

void Process::Signal(int sig) {
  // Does nothing once status_ is set, so a reaped PID that may have been reused is not signalled.
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
      status_ = 128 + SIGKILL;
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

RunResult RunToEnd(const std::string& binary, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(std::move(argv));
  RunResult r;
  r.status = p.Wait(timeout);
  // Read after Wait, so everything the child wrote before ending is included.
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

}  // namespace testsupport
