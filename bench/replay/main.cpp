// bgp_replay: opens one BGP session to a router, waits until it is
// Established, then writes N pre-encoded UPDATEs (one rule each, built
// before any timing starts) as fast as the socket takes them. The session
// is kept alive with KEEPALIVEs until stdin says "close" or reaches its end,
// then a Cease is sent and the socket closed.
//
// Lines on stdout, for the driving script:
//   ready                 the session is Established, UPDATEs are built
//   written <ms>          every UPDATE of a batch was handed to the kernel,
//                         <ms> after the command (or "go") that queued it
//   received <n> <octets> oversized <m>
//                         answer to "stats": UPDATEs and octets read so far,
//                         and how many UPDATEs were longer than 4,096 octets
//                         (the first one's layout goes to stderr)
// With --wait-go the tool waits for a line "go" on stdin between the two.
//
// Commands on stdin, one per line, once "ready" is out (each queues its
// octets behind whatever is still being written):
//   go | announce         the N UPDATEs
//   withdraw              N withdrawals of the same routes, one per UPDATE
//   pause-read            stop reading the socket: what the router sends
//                         piles up in the kernel until the TCP window closes
//   resume-read           read (and drop) again
//   stats                 print "received ..."
//   close                 Cease, close, exit
// Options that make the session or the octets look like another speaker's
// (--origin, --daemon-open) let one difference be tried at a time.
// --strict-length answers an UPDATE longer than 4,096 octets as RFC 4271
// asks (NOTIFICATION 1/2, close) instead of reading past it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
  replay::Origin origin = replay::Origin::kIgp;
  bool daemon_open = false;
  bool strict_length = false;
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
    else if (arg == "--daemon-open")
      o.daemon_open = true;
    else if (arg == "--strict-length")
      o.strict_length = true;
    else if (arg == "--origin") {
      std::string v = value();
      if (v == "igp")
        o.origin = replay::Origin::kIgp;
      else if (v == "incomplete")
        o.origin = replay::Origin::kIncomplete;
      else
        Die("--origin is igp or incomplete");
    } else if (arg == "--kind") {
      std::string k = value();
      if (k == "flowspec")
        o.kind = replay::Kind::kFlowspec;
      else if (k == "rtbh")
        o.kind = replay::Kind::kRtbh;
      else
        Die("--kind is flowspec or rtbh");
    } else {
      Die("usage: bgp_replay --peer ADDR [--bind ADDR] [--port P] [--as AS] "
          "[--kind flowspec|rtbh] [--count N] [--first ADDR] [--next-hop ADDR] [--wait-go] "
          "[--origin igp|incomplete] [--daemon-open] [--strict-length]");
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
  Reader(int fd, bool strict_length) : fd_(fd), strict_length_(strict_length) {}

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
    if (type == 2) {
      ++updates_;
      update_octets_ += len;
      if (len > kMaxMessage) {
        ++oversized_;
        if (oversized_ == 1) DescribeUpdate(len);
        if (strict_length_) RejectLength(len);
      }
    }
    if (type == 3 && len >= 21)
      std::fprintf(stderr, "bgp_replay: NOTIFICATION %d/%d from peer\n",
                   static_cast<std::uint8_t>(buf_[19]), static_cast<std::uint8_t>(buf_[20]));
    buf_.erase(0, len);
    return type;
  }

  std::uint64_t updates() const { return updates_; }
  std::uint64_t update_octets() const { return update_octets_; }
  std::uint64_t oversized() const { return oversized_; }

 private:
  // RFC 4271 4.1: no message is longer than 4,096 octets (without the
  // Extended Message capability of RFC 8654, which nobody here announces).
  static constexpr std::size_t kMaxMessage = 4096;

  std::uint16_t At16(std::size_t i) const {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(buf_[i]) << 8) |
                                      static_cast<std::uint8_t>(buf_[i + 1]));
  }

  // Prints the layout of the UPDATE at the front of the buffer: its length,
  // the withdrawn-routes and attribute lengths, and each attribute's flags,
  // type and length.
  void DescribeUpdate(std::size_t len) const {
    std::string d = "oversized UPDATE from peer: " + std::to_string(len) + " octets";
    std::size_t wl = At16(19);
    std::size_t al = At16(21 + wl);
    d += ", withdrawn " + std::to_string(wl) + ", attributes " + std::to_string(al) + ":";
    std::size_t i = 23 + wl;
    const std::size_t end = std::min(len, i + al);
    while (i + 3 <= end) {
      auto flags = static_cast<std::uint8_t>(buf_[i]);
      auto type = static_cast<std::uint8_t>(buf_[i + 1]);
      bool ext = flags & 0x10;
      std::size_t alen = ext ? At16(i + 2) : static_cast<std::uint8_t>(buf_[i + 2]);
      char one[64];
      std::snprintf(one, sizeof one, " [flags 0x%02x type %u length %zu]", flags, type, alen);
      d += one;
      i += (ext ? 4 : 3) + alen;
    }
    d += ", NLRI " + std::to_string(len > end ? len - end : 0);
    std::fprintf(stderr, "bgp_replay: %s\n", d.c_str());
  }

  // What RFC 4271 6.1 asks of a speaker: NOTIFICATION Message Header Error /
  // Bad Message Length with the offending length, then close.
  [[noreturn]] void RejectLength(std::size_t len) const {
    replay::Bytes n = replay::EncodeNotification(1, 2, static_cast<std::uint16_t>(len));
    send(fd_, n.data(), n.size(), MSG_NOSIGNAL);
    shutdown(fd_, SHUT_WR);
    Die("sent NOTIFICATION 1/2 (Bad Message Length " + std::to_string(len) + ") and closed");
  }

  int fd_;
  bool strict_length_;
  std::string buf_;
  std::uint64_t updates_ = 0;
  std::uint64_t update_octets_ = 0;
  std::uint64_t oversized_ = 0;
};

// Lines from stdin, read with read(2) so that poll(2) sees every one (stdio
// would keep a second line of one read in its buffer).
class LineReader {
 public:
  // False at end of input.
  bool Fill() {
    char tmp[256];
    ssize_t n = read(STDIN_FILENO, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
      lines_.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
    }
    return true;
  }
  bool Next(std::string& line) {
    if (lines_.empty()) return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::string buf_;
  std::deque<std::string> lines_;
};

// One queued command's octets, and when the command came.
struct Batch {
  replay::Bytes bytes;
  std::size_t off = 0;
  Clock::time_point queued;
  bool report = true;  // print "written" when it is out
};

void Establish(int fd, Reader& reader, const Options& o) {
  replay::OpenParams op;
  op.local_as = o.local_as;
  op.router_id = ParseAddr(o.bind_addr.empty() ? "198.18.0.1" : o.bind_addr);
  op.daemon_capabilities = o.daemon_open;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  op.host_name = host;
  WriteAllBlocking(fd, replay::EncodeOpen(op));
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

  replay::UpdateParams up{o.kind, o.local_as, o.next_hop, o.community, o.origin};
  replay::Bytes announce;
  replay::Bytes withdraw;
  announce.reserve(static_cast<std::size_t>(o.count) * 48);
  withdraw.reserve(static_cast<std::size_t>(o.count) * 32);
  for (std::uint32_t i = 0; i < o.count; ++i) {
    replay::AppendUpdate(up, o.first + i, announce);
    replay::AppendWithdraw(up, o.first + i, withdraw);
  }

  int fd = Connect(o);
  Reader reader(fd, o.strict_length);
  Establish(fd, reader, o);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::printf("ready\n");

  std::deque<Batch> queue;
  if (!o.wait_go) queue.push_back({announce, 0, Clock::now()});

  const replay::Bytes keepalive = replay::EncodeKeepalive();
  LineReader input;
  auto last_keepalive = Clock::now();
  bool stdin_open = true;
  bool reading = true;
  bool done = false;
  while (!done) {
    pollfd p[2] = {
        {fd, static_cast<short>((reading ? POLLIN : 0) | (queue.empty() ? 0 : POLLOUT)), 0},
        {STDIN_FILENO, static_cast<short>(stdin_open ? POLLIN : 0), 0}};
    poll(p, 2, 1000);
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!reader.Fill()) Die("peer closed the session");
      for (int type; (type = reader.Next()) >= 0;)
        if (type == 3) Die("NOTIFICATION from peer");
    }
    if (!queue.empty() && (p[0].revents & POLLOUT)) {
      Batch& b = queue.front();
      ssize_t n =
          send(fd, b.bytes.data() + b.off, b.bytes.size() - b.off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        b.off += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        Die(std::string("send: ") + std::strerror(errno));
      if (b.off == b.bytes.size()) {
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - b.queued).count();
        if (b.report) std::printf("written %.1f\n", ms);
        queue.pop_front();
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      if (!input.Fill()) {
        stdin_open = false;
        done = true;
      }
      for (std::string line; input.Next(line);) {
        if (line == "go" || line == "announce")
          queue.push_back({announce, 0, Clock::now()});
        else if (line == "withdraw")
          queue.push_back({withdraw, 0, Clock::now()});
        else if (line == "pause-read")
          reading = false;
        else if (line == "resume-read")
          reading = true;
        else if (line == "stats")
          std::printf("received %llu %llu oversized %llu\n",
                      static_cast<unsigned long long>(reader.updates()),
                      static_cast<unsigned long long>(reader.update_octets()),
                      static_cast<unsigned long long>(reader.oversized()));
        else if (line.starts_with("close"))
          done = true;
      }
    }
    // Queued behind the batches, so never in the middle of a message.
    if (Clock::now() - last_keepalive > std::chrono::seconds(30)) {
      queue.push_back({keepalive, 0, Clock::now(), false});
      last_keepalive = Clock::now();
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (Batch& b : queue)
    WriteAllBlocking(fd, replay::Bytes(b.bytes.begin() + static_cast<long>(b.off), b.bytes.end()));
  WriteAllBlocking(fd, replay::EncodeCease());
  shutdown(fd, SHUT_WR);
  close(fd);
  return 0;
}
