#pragma once
// Running the daemon binary from a test: start it with arguments and a config
// file of the test's own, capture standard output and error to files, wait for a
// log line, send signals and wait for the exit, every wait bounded in time. A
// process still running when its Process is destroyed is killed by PID.
//
//   testsupport::TempDir dir;
//   auto cfg = dir.Write("c.yaml", testsupport::LoopbackConfig({.bgp_port = ...}));
//   testsupport::Process d({testsupport::DaemonBinary(), "-config", cfg});
//   ASSERT_TRUE(d.WaitForStderr("msg=\"bgp started\""));
//   d.Signal(SIGTERM);
//   EXPECT_EQ(d.Wait(), 0);
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// The daemon binary under test (the DIVORARORED_BIN compile definition of every
// daemon test executable).
#ifdef DIVORARORED_BIN
inline std::string DaemonBinary() {
  return DIVORARORED_BIN;
}
#endif

// A TCP port on 127.0.0.1 that was free a moment ago: bound with port 0, read
// back and closed. Good enough for tests that start one listener at a time.
int FreeTcpPort();

// Tries to connect to 127.0.0.1:port until it succeeds or the timeout passes.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout = 10s);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to path()/name and returns the full path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A configuration that validates and keeps all traffic on loopback. Set fields
// by assignment (designated initializers trip -Wmissing-field-initializers).
struct LoopbackConfigOptions {
  int bgp_port = 0;            // 0: pick a free port
  std::string api_listen;      // empty: 127.0.0.1 with a free port
  std::string metrics_listen;  // empty: no metrics listener
  uint32_t as = 64500;
  std::string router_id = "127.0.0.1";
  std::string token = "test-token";
  // Neighbours (address, AS); by default one on 127.0.0.2 that never answers.
  std::vector<std::pair<std::string, uint32_t>> peers = {{"127.0.0.2", 64501}};
  std::string extra_yaml;  // appended verbatim (e.g. "rtbh:\n  ...\n")
  std::string api_yaml;    // more lines of the api section (indented by the caller)
  std::string bgp_yaml;    // more lines of the bgp section, indented by two
  std::string allowed_dst = "[198.51.100.0/24, 203.0.113.0/24]";  // rails.allowed_dst
};
std::string LoopbackConfig(const LoopbackConfigOptions& o = {});

// The number of descriptors a running process has open, -1 when unknown.
int OpenDescriptors(pid_t pid);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

class Process {
 public:
  // Starts argv[0] with the rest as its arguments; argv[0] is also the program
  // name the child sees. Standard input is /dev/null; standard output and error
  // go to files in a private directory. Aborts the test binary when fork fails.
  explicit Process(std::vector<std::string> argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();

  std::string Stdout() const;
  std::string Stderr() const;
  // Complete lines of standard error so far, without their newlines.
  std::vector<std::string> StderrLines() const;

  // Waits until standard error holds `needle` (anywhere) or the process ended
  // or the timeout passed; true when found.
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout = 10s);
  // Same, but counts occurrences: true once `needle` appears at least `count` times.
  bool WaitForStderrCount(std::string_view needle, int count,
                          std::chrono::milliseconds timeout = 10s);

  void Signal(int sig);

  // The exit status (128 + signal number for a death by signal), or nullopt when
  // the process did not end in time; it is then killed with SIGKILL and reaped.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);

 private:
  TempDir dir_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the daemon with `args` (after the program name) to its end.
struct RunResult {
  std::optional<int> status;  // nullopt: killed after the timeout
  std::string out, err;
};
RunResult RunToEnd(const std::string& binary, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = 10s);

}  // namespace testsupport
