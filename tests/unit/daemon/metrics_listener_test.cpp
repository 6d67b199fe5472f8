/*
 * Tests the metrics listener end to end over loopback TCP. The first test starts it on a port that
 * was just free and checks that a POST to any path is answered with the metrics text and that
 * shutdown logs nothing. The second gives it an address it cannot serve on and checks that exactly
 * one error line is logged. CapturedLog collects the listener's log in memory, BoundSocket finds
 * or holds a loopback port, and RoundTrip sends one raw request and reads until the connection
 * ends.
 */
#include "daemon/metrics_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "metrics/metrics.hpp"

namespace daemon_app {
namespace {

using namespace std::chrono_literals;

// A logger writing into memory.
class CapturedLog {
 public:
  // open_memstream sets buf_ and len_ through their addresses, and log_ is declared after file_,
  // so the logger is built on an already opened stream.
  CapturedLog() : file_(open_memstream(&buf_, &len_)), log_(file_) {}
  ~CapturedLog() {
    // The stream owns the buffer until it is closed and may update buf_ while closing, so free
    // comes after fclose.
    std::fclose(file_);
    std::free(buf_);
  }
  util::Logger& log() { return log_; }
  std::string Text() {
    // buf_ and len_ reflect the written text only after a flush, and buf_ may have moved as the
    // buffer grew.
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* file_;
  util::Logger log_;
};

// A loopback TCP socket bound to an ephemeral port, listening.
struct BoundSocket {
  // If socket fails, fd is -1 and bind fails below, so port stays 0.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  BoundSocket() {
    // sin_port is zero here, which asks the kernel for an ephemeral port; getsockname then reads
    // back the port it chose.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Any failing step leaves port at 0, which is what the tests check against.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      port = ntohs(sa.sin_port);
    }
  }
  ~BoundSocket() { close(fd); }
};

// One HTTP/1.1 request over a fresh connection; empty when nothing answered.
std::string RoundTrip(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // The 5 s receive timeout bounds each recv, so a server that never answers or never closes ends
  // the read loop instead of hanging the test.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reads until the peer closes (0) or recv fails or times out (negative); the requests ask for
    // Connection: close, so the server's close ends the reply.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  }
  close(fd);
  return reply;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Counts non-overlapping matches by skipping past each one; for example "aaa" holds "aa" once.
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

TEST(MetricsListener, ServesTheHandlerAndShutsDownQuietly) {
  int port = BoundSocket().port;  // free again once the socket is closed
  ASSERT_NE(port, 0);
  CapturedLog log;
  auto m = metrics::New();
  MetricsListener listener(log.log(), "127.0.0.1:" + std::to_string(port), m->Handler());
  listener.Start();
  std::string reply;
  // Start can return before the listener accepts, and a refused connection gives an empty reply,
  // so this retries up to 200 times, 20 ms apart.
  for (int i = 0; i < 200 && reply.empty(); ++i) {
    reply = RoundTrip(port,
                      "POST /anything HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\nhi");
    if (reply.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  // The body must begin right after the blank line with a metric's HELP line, showing the handler
  // answers whatever the method and path.
  EXPECT_NE(reply.find("\r\n\r\n# HELP quellroute_apply_errors_total"), std::string::npos) << reply;
  listener.Shutdown(std::chrono::steady_clock::now() + 5s);
  // Read after Shutdown, so any line logged while serving or stopping would show up here.
  EXPECT_EQ(log.Text(), "");
}

TEST(MetricsListener, ServingFailureIsLoggedOnce) {
  BoundSocket taken;
  ASSERT_NE(taken.port, 0);
  // Both fail: the first port is held by the listening `taken` socket, so bind fails; the second
  // address has no port.
  for (std::string address :
       {"127.0.0.1:" + std::to_string(taken.port), std::string("127.0.0.1")}) {
    SCOPED_TRACE(address);
    CapturedLog log;
    auto m = metrics::New();
    MetricsListener listener(log.log(), address, m->Handler());
    listener.Start();
    std::string text;
    // The failure is reported from the listener's own work, so this polls the log up to 500 times,
    // 10 ms apart, until something appears.
    for (int i = 0; i < 500 && text.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      text = log.Text();
    }
    listener.Shutdown(std::chrono::steady_clock::now() + 5s);
    // Read again after Shutdown, so a second line written late is counted; one newline means one
    // log line.
    text = log.Text();
    EXPECT_EQ(CountOf(text, "\n"), 1u) << text;
    EXPECT_NE(text.find(" level=ERROR msg=metrics err="), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace daemon_app
