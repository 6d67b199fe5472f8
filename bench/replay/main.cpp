// bgp_replay: opens one BGP session to a router, waits until it is
// Established, then writes N pre-encoded UPDATEs (one rule each, built
// before any timing starts) as fast as the socket takes them. The session
// is kept alive with KEEPALIVEs until stdin says "close" or reaches its end,
// then a Cease is sent and the socket closed.
//
// Lines on stdout, for the driving script:
//   ready                 the session is Established, UPDATEs are built
//   written <ms>          every UPDATE was handed to the kernel, <ms> after "go"
// With --wait-go the tool waits for a line "go" on stdin between the two.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "messages.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind_addr;
  std::string peer_addr;
  int peer_port = 179;
  std::uint32_t local_as = 64500;
  replay::Kind kind = replay::Kind::kFlowspec;
  std::uint32_t count = 1000;
  std::uint32_t first = 0x0a000000;      // 10.0.0.0
  std::uint32_t next_hop = 0xc0000201;   // 192.0.2.1, route contents only
  std::uint32_t community = 0xffff029a;  // 65535:666
  bool wait_go = false;
  int establish_timeout_s = 30;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bgp_replay: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t ParseAddr(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) Die("bad IPv4 address: " + text);
  return ntohl(a.s_addr);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--bind")
      o.bind_addr = value();
    else if (arg == "--peer")
      o.peer_addr = value();
    else if (arg == "--port")
      o.peer_port = std::stoi(value());
    else if (arg == "--as")
      o.local_as = static_cast<std::uint32_t>(std::stoul(value()));
    else if (arg == "--count")
      o.count = static_cast<std::uint32_t>(std::stoul(value()));
    else if (arg == "--first")
      o.first = ParseAddr(value());
    else if (arg == "--next-hop")
      o.next_hop = ParseAddr(value());
    else if (arg == "--wait-go")
      o.wait_go = true;
    else if (arg == "--kind") {
      std::string k = value();
      if (k == "flowspec")
        o.kind = replay::Kind::kFlowspec;
      else if (k == "rtbh")
        o.kind = replay::Kind::kRtbh;
      else
        Die("--kind is flowspec or rtbh");
    } else {
      Die("usage: bgp_replay --peer ADDR [--bind ADDR] [--port P] [--as AS] "
          "[--kind flowspec|rtbh] [--count N] [--first ADDR] [--next-hop ADDR] [--wait-go]");
    }
  }
  if (o.peer_addr.empty()) Die("--peer is required");
  return o;
}

int Connect(const Options& o) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!o.bind_addr.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ParseAddr(o.bind_addr));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      Die(std::string("bind: ") + std::strerror(errno));
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(o.peer_port));
  peer.sin_addr.s_addr = htonl(ParseAddr(o.peer_addr));
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
    Die(std::string("connect: ") + std::strerror(errno));
  return fd;
}

void WriteAllBlocking(int fd, const replay::Bytes& b) {
  std::size_t off = 0;
  while (off < b.size()) {
    ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) Die(std::string("send: ") + std::strerror(errno));
    off += static_cast<std::size_t>(n);
  }
}

// Incoming octets, split into messages. The replay only cares about the
// type of each message; UPDATEs from the router are read and dropped.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Reads what is there (non-blocking). Returns false at end of stream.
  bool Fill() {
    char tmp[65536];
    for (;;) {
      ssize_t n = recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n > 0) {
        buf_.append(tmp, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  }

  // The next complete message's type, or -1 when none is complete.
  int Next() {
    if (buf_.size() < 19) return -1;
    std::size_t len =
        (static_cast<std::uint8_t>(buf_[16]) << 8) | static_cast<std::uint8_t>(buf_[17]);
    if (len < 19) Die("bad message length from peer");
    if (buf_.size() < len) return -1;
    int type = static_cast<std::uint8_t>(buf_[18]);
    if (type == 3 && len >= 21)
      std::fprintf(stderr, "bgp_replay: NOTIFICATION %d/%d from peer\n",
                   static_cast<std::uint8_t>(buf_[19]), static_cast<std::uint8_t>(buf_[20]));
    buf_.erase(0, len);
    return type;
  }

 private:
  int fd_;
  std::string buf_;
};

void Establish(int fd, Reader& reader, const Options& o) {
  WriteAllBlocking(
      fd, replay::EncodeOpen(
              {o.local_as, ParseAddr(o.bind_addr.empty() ? "198.18.0.1" : o.bind_addr), 90}));
  bool got_open = false;
  auto deadline = Clock::now() + std::chrono::seconds(o.establish_timeout_s);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 200);
    if (!reader.Fill()) Die("peer closed the session before it was established");
    for (int type; (type = reader.Next()) >= 0;) {
      if (type == 3) Die("NOTIFICATION during session set-up");
      if (type == 1 && !got_open) {
        got_open = true;
        WriteAllBlocking(fd, replay::EncodeKeepalive());
      } else if (type == 4 && got_open) {
        return;
      }
    }
  }
  Die("session not established in time");
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  replay::UpdateParams up{o.kind, o.local_as, o.next_hop, o.community};
  replay::Bytes updates;
  updates.reserve(static_cast<std::size_t>(o.count) * 48);
  for (std::uint32_t i = 0; i < o.count; ++i) replay::AppendUpdate(up, o.first + i, updates);

  int fd = Connect(o);
  Reader reader(fd);
  Establish(fd, reader, o);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::printf("ready\n");

  if (o.wait_go) {
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) Die("stdin closed before go");
  }

  const replay::Bytes keepalive = replay::EncodeKeepalive();
  auto start = Clock::now();
  auto last_keepalive = start;
  std::size_t off = 0;
  bool written_reported = false;
  bool stdin_open = true;
  for (;;) {
    if (off == updates.size() && !written_reported) {
      auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::printf("written %.1f\n", ms);
      written_reported = true;
      replay::Bytes().swap(updates);
      off = 0;
    }
    pollfd p[2] = {
        {fd, static_cast<short>(POLLIN | (off < updates.size() ? POLLOUT : 0)), 0},
        {STDIN_FILENO, static_cast<short>(stdin_open && written_reported ? POLLIN : 0), 0}};
    poll(p, 2, 1000);
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!reader.Fill()) Die("peer closed the session");
      for (int type; (type = reader.Next()) >= 0;)
        if (type == 3) Die("NOTIFICATION from peer");
    }
    if (off < updates.size() && (p[0].revents & POLLOUT)) {
      ssize_t n = send(fd, updates.data() + off, updates.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        off += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        Die(std::string("send: ") + std::strerror(errno));
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      char line[64];
      if (!std::fgets(line, sizeof line, stdin) || std::string_view(line).starts_with("close"))
        break;
    }
    if (Clock::now() - last_keepalive > std::chrono::seconds(30) && written_reported) {
      WriteAllBlocking(fd, keepalive);
      last_keepalive = Clock::now();
    }
  }
  WriteAllBlocking(fd, replay::EncodeCease());
  shutdown(fd, SHUT_WR);
  close(fd);
  return 0;
}
