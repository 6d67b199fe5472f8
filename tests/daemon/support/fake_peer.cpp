/*
 * A test-side BGP neighbour built on non-blocking POSIX sockets, with its own message encoding and
 * decoding. Connect and Establish create a FakePeer, and OpenExchange sends the OPEN that
 * EncodeOpen builds. Afterwards, received octets collect in in_ until Pump cuts them into whole
 * messages in pending_. WaitFor and WaitForUpdates take messages from pending_, while Stream hands
 * them to a callback without keeping them. Once daemon_open_ is set, every KEEPALIVE read by Pump
 * or Stream is answered. UnicastRoutesOf and ParseOpen decode received octets for assertions.
 */
#include "daemon/support/fake_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
// Every message starts with these 19 octets, so offset 16 is the length field and offset 18 is the
// type in all the indexing below.
constexpr size_t kHeaderLen = 19;  // marker 16, length 2, type 1
// Framed lengths above this are treated as non-BGP input by Pump and Stream.
constexpr size_t kMaxMessage = 4096;

void Put16(Octets& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}

void Put32(Octets& o, uint32_t v) {
  Put16(o, static_cast<uint16_t>(v >> 16));
  Put16(o, static_cast<uint16_t>(v));
}

uint16_t Get16(const Octets& o, size_t at) {
  // Big-endian read of o[at] and o[at+1]; the caller must keep at+1 inside o.
  return static_cast<uint16_t>(o[at] << 8 | o[at + 1]);
}

uint32_t Get32(const Octets& o, size_t at) {
  return static_cast<uint32_t>(Get16(o, at)) << 16 | Get16(o, at + 2);
}

// A whole message: marker, length, type, then `body`.
Octets Frame(BgpType type, const Octets& body) {
  // Sixteen 0xFF octets form the marker; the length written next counts the whole message, so an
  // empty KEEPALIVE body gives 19.
  Octets m(16, 0xFF);
  Put16(m, static_cast<uint16_t>(kHeaderLen + body.size()));
  m.push_back(static_cast<uint8_t>(type));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

int Remaining(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero: a passed deadline makes poll return at once instead of receiving a negative
  // timeout, which poll treats as waiting forever.
  return static_cast<int>(std::max<int64_t>(left, 0));
}

util::Error Errno(std::string_view what) {
  return util::Error{std::string(what) + ": " + std::strerror(errno)};
}

// Port 0 lets the kernel choose the source port when this is used for bind.
util::Result<sockaddr_in> Ipv4(const std::string& addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    return util::Error{"not an IPv4 address: " + addr};
  }
  return sa;
}

}  // namespace

// Each capability is code, one length octet, then value. With all four options on, the
// capabilities take 6+6+2+6 = 20 octets, the optional parameters 22, the body 32 and the message
// 51.
Octets EncodeOpen(const FakePeerOptions& o) {
  Octets caps;
  auto cap = [&caps](uint8_t code, const Octets& value) {
    caps.push_back(code);
    caps.push_back(static_cast<uint8_t>(value.size()));
    caps.insert(caps.end(), value.begin(), value.end());
  };
  if (o.mp_ipv4_unicast) cap(1, {0, 1, 0, 1});
  if (o.mp_ipv4_flowspec) cap(1, {0, 1, 0, 133});
  if (o.route_refresh) cap(2, {});
  if (o.four_octet_as) {
    Octets as;
    Put32(as, o.as);
    cap(65, as);
  }
  Octets body;
  body.push_back(4);
  // An AS that does not fit in two octets is sent as the RFC 6793 placeholder 23456; the real AS
  // travels only in capability 65.
  Put16(body, o.as > 0xFFFF ? 23456 : static_cast<uint16_t>(o.as));
  Put16(body, o.hold_time);
  Put32(body, o.router_id);
  if (caps.empty()) {
    body.push_back(0);
  } else {
    // The two extra octets are the parameter's own type and length. All capabilities go into one
    // Capabilities parameter.
    body.push_back(static_cast<uint8_t>(caps.size() + 2));
    body.push_back(2);  // Capabilities parameter (RFC 5492)
    body.push_back(static_cast<uint8_t>(caps.size()));
    body.insert(body.end(), caps.begin(), caps.end());
  }
  return Frame(BgpType::Open, body);
}

util::Result<OpenMessage> ParseOpen(const Octets& m) {
  // The minimum is 29 octets: the header plus version, AS, hold time, router ID and the
  // optional-parameters length.
  if (m.size() < kHeaderLen + 10 || m[18] != static_cast<uint8_t>(BgpType::Open)) {
    return util::Error{"not an OPEN: " + ToHex(m)};
  }
  if (Get16(m, 16) != m.size()) return util::Error{"OPEN length field disagrees with its size"};
  OpenMessage open;
  open.version = m[19];
  open.my_as = Get16(m, 20);
  open.hold_time = Get16(m, 22);
  open.router_id = Get32(m, 24);
  size_t params_len = m[28];
  size_t at = 29;
  // The optional parameters must end exactly at the message end. In the 51-octet example, m[28] is
  // 22 and 29+22 = 51.
  if (at + params_len != m.size())
    return util::Error{"OPEN parameter length disagrees with its size"};
  while (at < m.size()) {
    if (at + 2 > m.size()) return util::Error{"OPEN parameter header cut short"};
    uint8_t type = m[at];
    size_t len = m[at + 1];
    size_t end = at + 2 + len;
    if (end > m.size()) return util::Error{"OPEN parameter cut short"};
    if (type != 2)
      return util::Error{"OPEN parameter other than Capabilities: " + std::to_string(type)};
    for (size_t c = at + 2; c < end;) {
      // Each capability's length octet must keep it inside its parameter; the nested loop never
      // reads past `end`.
      if (c + 2 > end || c + 2 + m[c + 1] > end) return util::Error{"capability cut short"};
      Capability cap{m[c], Octets(m.begin() + c + 2, m.begin() + c + 2 + m[c + 1])};
      c += 2 + m[c + 1];
      open.capabilities.push_back(std::move(cap));
    }
    at = end;
  }
  return open;
}

Octets FromHex(std::string_view hex) {
  Octets out;
  int hi = -1;
  for (char c : hex) {
    // Blanks may fall anywhere, even between the two digits of one octet, because `hi` carries a
    // pending high nibble across them.
    if (c == ' ' || c == '\n' || c == '\t') continue;
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) {
      std::fprintf(stderr, "FromHex: bad character %c in %.*s\n", c, static_cast<int>(hex.size()),
                   hex.data());
      std::abort();
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) {
    std::fprintf(stderr, "FromHex: odd number of digits\n");
    std::abort();
  }
  return out;
}

// For example, {0xFF, 0x0A} becomes "FF 0A".
std::string ToHex(const Octets& octets) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < octets.size(); ++i) {
    if (i) s.push_back(' ');
    s.push_back(digits[octets[i] >> 4]);
    s.push_back(digits[octets[i] & 0xF]);
  }
  return s;
}

FakePeer::~FakePeer() {
  Close();
}

// Taking the descriptor and leaving -1 behind keeps the moved-from object's destructor from
// closing the socket now owned here.
FakePeer::FakePeer(FakePeer&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      opts_(o.opts_),
      closed_(o.closed_),
      in_(std::move(o.in_)),
      pending_(std::move(o.pending_)),
      daemon_open_(std::move(o.daemon_open_)) {}

FakePeer& FakePeer::operator=(FakePeer&& o) noexcept {
  if (this != &o) {
    // Releases this object's own socket before taking over the other's.
    Close();
    fd_ = std::exchange(o.fd_, -1);
    opts_ = o.opts_;
    closed_ = o.closed_;
    in_ = std::move(o.in_);
    pending_ = std::move(o.pending_);
    daemon_open_ = std::move(o.daemon_open_);
  }
  return *this;
}

void FakePeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Marking the peer closed makes Pump and Stream stop reading; queued messages stay in pending_.
  closed_ = true;
}

util::Result<FakePeer> FakePeer::Connect(const FakePeerOptions& o,
                                         std::chrono::milliseconds timeout) {
  auto local = Ipv4(o.source, 0);
  if (!local.ok()) return local.error();
  auto remote = Ipv4(o.target, o.port);
  if (!remote.ok()) return remote.error();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno("socket");
  // Wrapping the descriptor before bind means every early error return closes it through the
  // destructor.
  FakePeer peer(fd, o);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*local), sizeof(*local)) != 0)
    return Errno("bind " + o.source);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*remote), sizeof(*remote)) != 0) {
    if (errno != EINPROGRESS) return Errno("connect");
    pollfd p{fd, POLLOUT, 0};
    // A non-blocking connect finishes when the socket becomes writable, but success or failure
    // must then be read from SO_ERROR.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
      return util::Error{"connect: timed out"};
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      errno = err;
      return Errno("connect");
    }
  }
  return peer;
}

util::Result<FakePeer> FakePeer::Establish(const FakePeerOptions& o,
                                           std::chrono::milliseconds timeout) {
  auto peer = Connect(o, timeout);
  if (!peer.ok()) return peer;
  if (util::Status st = peer->OpenExchange(timeout); !st.ok()) return st.error();
  return peer;
}

util::Status FakePeer::OpenExchange(std::chrono::milliseconds timeout) {
  if (util::Status st = Send(EncodeOpen(opts_)); !st.ok()) return st;
  auto open = WaitFor(BgpType::Open, timeout);
  if (!open.ok()) return open.error();
  auto ka = WaitFor(BgpType::Keepalive, timeout);
  if (!ka.ok()) return ka.error();
  // Set last: from here on Pump answers the daemon's KEEPALIVEs.
  daemon_open_ = *open;
  return Send(Frame(BgpType::Keepalive, {}));
}

util::Status FakePeer::Send(const Octets& message) {
  size_t done = 0;
  // Each Send has its own fixed budget, independent of any caller's timeout.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < message.size()) {
    ssize_t n = ::send(fd_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A zero-byte send, EAGAIN or EINTR leads to waiting for writability and retrying with the
    // rest of the message.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Errno("send");
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, Remaining(deadline)) != 1) return util::Error{"send: timed out"};
  }
  return {};
}

util::Status FakePeer::SendRouteRefresh(uint16_t afi, uint8_t safi) {
  Octets body;
  Put16(body, afi);
  body.push_back(0);  // reserved
  body.push_back(safi);
  return Send(Frame(BgpType::RouteRefresh, body));
}

bool FakePeer::Pump(Clock::time_point deadline) {
  // Returns false without reading once closed, so callers can tell a dead connection from a slow
  // one.
  if (closed_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, Remaining(deadline)) != 1) return false;
  uint8_t buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
  // Zero from recv is the daemon's orderly close; any error other than EAGAIN or EINTR counts as
  // closed too.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closed_ = true;
    return false;
  }
  // A wakeup with nothing to read still returns true, so callers keep looping until their
  // deadline.
  if (n < 0) return true;
  in_.insert(in_.end(), buf, buf + n);
  // Several messages may arrive in one read and a message may span reads; a partial tail stays in
  // in_ for the next Pump.
  while (in_.size() >= kHeaderLen) {
    size_t len = Get16(in_, 16);
    if (len < kHeaderLen || len > kMaxMessage) {
      // Not BGP framing: keep the octets as one "message" so a test shows them.
      pending_.push_back(std::move(in_));
      in_.clear();
      break;
    }
    if (in_.size() < len) break;
    Octets m(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
    // Answer the daemon's KEEPALIVEs once established so that a long test never
    // runs into the hold timer.
    if (m[18] == static_cast<uint8_t>(BgpType::Keepalive) && !daemon_open_.empty()) {
      (void)Send(Frame(BgpType::Keepalive, {}));
    }
    pending_.push_back(std::move(m));
  }
  return true;
}

bool FakePeer::Stream(std::chrono::milliseconds timeout,
                      const std::function<void(const uint8_t*, size_t)>& each) {
  // Messages already split off by Pump are delivered first, so arrival order is preserved.
  for (const auto& m : pending_) each(m.data(), m.size());
  pending_.clear();
  if (closed_ || fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  // A local 1 MiB buffer lets messages go to `each` in place, without a copy per message into
  // pending_. It is seeded with any partial message left in in_.
  std::vector<uint8_t> buf(1 << 20);
  size_t filled = in_.size();
  std::copy(in_.begin(), in_.end(), buf.begin());
  in_.clear();
  bool open = true;
  while (Clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) != 1) break;
    ssize_t n = ::recv(fd_, buf.data() + filled, buf.size() - filled, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      closed_ = true;
      open = false;
      break;
    }
    if (n < 0) continue;
    filled += static_cast<size_t>(n);
    size_t at = 0;
    while (filled - at >= kHeaderLen) {
      size_t len = static_cast<size_t>(buf[at + 16]) << 8 | buf[at + 17];
      // Unlike Pump, an out-of-range length is not split off as one message. Scanning stops, and
      // those octets stay at the front of the buffer.
      if (len < kHeaderLen || len > kMaxMessage || filled - at < len) break;
      if (buf[at + 18] == static_cast<uint8_t>(BgpType::Keepalive) && !daemon_open_.empty()) {
        (void)Send(Frame(BgpType::Keepalive, {}));
      }
      each(buf.data() + at, len);
      at += len;
    }
    // The unconsumed tail moves to the front so the next recv appends after it.
    std::memmove(buf.data(), buf.data() + at, filled - at);
    filled -= at;
  }
  // Leftover octets go back to in_, so a later Pump or Stream resumes mid-message.
  in_.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(filled));
  return open;
}

std::string FakePeer::Describe() const {
  std::string s = "received";
  if (pending_.empty()) s += " nothing";
  for (const auto& m : pending_) {
    // Entries shorter than a header can only come from Pump's unframed case.
    s += m.size() >= kHeaderLen
             ? " type " + std::to_string(m[18]) + " (" + std::to_string(m.size()) + " octets)"
             : " garbage";
    if (m.size() >= kHeaderLen && m[18] == static_cast<uint8_t>(BgpType::Notification) &&
        m.size() >= 21) {
      // A NOTIFICATION's error code and subcode are the first two body octets, at offsets 19 and
      // 20.
      s += " notification " + std::to_string(m[19]) + "/" + std::to_string(m[20]);
    }
  }
  if (closed_) s += "; connection closed";
  return s;
}

util::Result<std::vector<Octets>> FakePeer::WaitForUpdates(size_t n,
                                                           std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto is_update = [](const Octets& m) {
    return m.size() >= kHeaderLen && m[18] == static_cast<uint8_t>(BgpType::Update);
  };
  while (static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), is_update)) < n) {
    // Pump also returns false when poll itself fails; unless the connection is closed or the
    // deadline has passed, the loop then just tries again.
    if (!Pump(deadline) && (closed_ || Clock::now() >= deadline)) {
      return util::Error{"waiting for " + std::to_string(n) + " UPDATEs: " + Describe()};
    }
  }
  std::vector<Octets> out;
  // Only the first n UPDATEs are removed; later UPDATEs and all other messages stay in pending_ in
  // order.
  for (auto it = pending_.begin(); it != pending_.end() && out.size() < n;) {
    if (is_update(*it)) {
      out.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

util::Result<Octets> FakePeer::WaitFor(BgpType type, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (!pending_.empty()) {
      Octets m = std::move(pending_.front());
      pending_.erase(pending_.begin());
      // The type check runs first, so waiting for a NOTIFICATION returns it rather than failing.
      if (m.size() >= kHeaderLen && m[18] == static_cast<uint8_t>(type)) return m;
      // Any other message type is consumed and dropped.
      if (m.size() >= 21 && m[18] == static_cast<uint8_t>(BgpType::Notification)) {
        return util::Error{"NOTIFICATION " + std::to_string(m[19]) + "/" + std::to_string(m[20]) +
                           " while waiting for message type " +
                           std::to_string(static_cast<int>(type))};
      }
    }
    if (!Pump(deadline) && (closed_ || Clock::now() >= deadline)) {
      return util::Error{"waiting for message type " + std::to_string(static_cast<int>(type)) +
                         ": " + Describe()};
    }
  }
}

bool FakePeer::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!closed_ && Clock::now() < deadline) Pump(deadline);
  return closed_;
}

namespace {

std::vector<std::string> PrefixField(const Octets& m, size_t at, size_t end) {
  std::vector<std::string> out;
  while (at < end && at < m.size()) {
    uint8_t len = m[at++];
    uint8_t a[4] = {0, 0, 0, 0};
    size_t n = (len + 7u) / 8u;
    for (size_t i = 0; i < n && i < 4 && at + i < m.size(); ++i) a[i] = m[at + i];
    at += n;
    out.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                  "." + std::to_string(a[3]) + "/" + std::to_string(len));
  }
  return out;
}

}  // namespace

UnicastRoutes UnicastRoutesOf(const Octets& m) {
  UnicastRoutes r;
  // Twenty-three octets is the header plus the withdrawn-routes length and path-attributes length
  // fields.
  if (m.size() < 23) return r;
  size_t wlen = (size_t{m[19]} << 8) | m[20];
  r.withdrawn = PrefixField(m, 21, 21 + wlen);
  size_t alen_at = 21 + wlen;
  if (alen_at + 2 > m.size()) return r;
  size_t alen = (size_t{m[alen_at]} << 8) | m[alen_at + 1];
  // The NLRI is whatever follows the path attributes up to the message end. With no withdrawn
  // routes, it starts at 23 plus the attributes length.
  r.announced = PrefixField(m, alen_at + 2 + alen, m.size());
  return r;
}

}  // namespace testsupport
