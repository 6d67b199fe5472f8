// A real Speaker on loopback with a small hand-written BGP neighbour: the
// neighbour connects in to the speaker's listener from an explicitly bound
// 127.0.0.x source address and checks what arrives octet by octet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "speaker/speaker.hpp"
#include "support/free_port.hpp"

namespace speaker {
namespace {

using Octets = std::vector<uint8_t>;

// Appends v high octet first, so 0x0013 pushes 0x00 then 0x13. Every multi-octet field in these
// messages is written this way.
void Put16(Octets& o, uint16_t v) {
  o.push_back(v >> 8);
  o.push_back(v & 0xff);
}
// Writes the upper half, then the lower half, so 0x0A000002 becomes 0A 00 00 02.
void Put32(Octets& o, uint32_t v) {
  Put16(o, v >> 16);
  Put16(o, v & 0xffff);
}

// Frames a message: 16 octets of 0xff, a two-octet length that counts the 19-octet header plus the
// body, then the type. A KEEPALIVE with an empty body is therefore exactly 19 octets.
Octets Message(uint8_t type, const Octets& body) {
  Octets m(16, 0xff);
  Put16(m, static_cast<uint16_t>(19 + body.size()));
  m.push_back(type);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Free on every address: the speaker listens on the wildcard address.
int FreePort() {
  return testsupport::PickFreeTcpPort();
}

// The neighbour's end: blocking socket with a receive time limit.
class TestPeer {
 public:
  // Binds to `source` before connecting, so the speaker sees that address as the remote one and
  // matches it against its neighbours. SO_RCVTIMEO limits every blocking read to 5 s so that a
  // silent speaker cannot hang the test. Only the connect result is kept: a connection that the
  // speaker accepts and then drops still reports connected().
  TestPeer(const char* source, int port, const char* dest = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source, &src.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, dest, &dst.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }
  ~TestPeer() { close(fd_); }

  bool connected() const { return connected_; }
  // From now on reads take only what has already arrived.
  void DontWait() { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  // ASSERT inside a void helper ends only this call, not the test that called it.
  void Send(const Octets& m) { ASSERT_EQ(write(fd_, m.data(), m.size()), ssize_t(m.size())); }

  // The next whole message, or nothing on end of stream or time-out.
  std::optional<Octets> Read() {
    // Reads the 19-octet header first. Octets 16 and 17 hold the big-endian total length and octet
    // 18 holds the type. A length below 19 cannot hold a header, so reading stops there.
    Octets m(19);
    if (!ReadExactly(m.data(), 19)) return std::nullopt;
    const size_t len = (m[16] << 8) | m[17];
    if (len < 19) return std::nullopt;
    m.resize(len);
    if (!ReadExactly(m.data() + 19, len - 19)) return std::nullopt;
    return m;
  }
  // The next message of a type, skipping KEEPALIVEs and UPDATEs.
  std::optional<Octets> ReadType(uint8_t type) {
    // Bounded at 100 messages so that a steady stream of other types cannot keep it reading
    // forever. End of stream or a time-out ends it early with nullopt.
    for (int i = 0; i < 100; ++i) {
      auto m = Read();
      if (!m || (*m)[18] == type) return m;
    }
    return std::nullopt;
  }
  // True when the speaker closed the connection without sending anything.
  bool ClosedSilently() {
    // read returns 0 only on an orderly end of stream. A data octet, a time-out, or a would-block
    // result after DontWait all give false.
    char c;
    return read(fd_, &c, 1) == 0;
  }

 private:
  // read may deliver fewer octets than asked for, so it loops. End of stream (0) or an error or
  // time-out (negative) returns false and leaves the buffer partly filled.
  bool ReadExactly(uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t r = read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// The neighbour's OPEN: version 4, then the AS in two octets (23456 whenever it exceeds 65535),
// the hold time and the identifier. The capability octets are followed by the full four-octet AS.
// The optional-parameters length adds 2 for the type and length octets of the single parameter.
Octets PeerOpen(uint32_t as, uint16_t hold, uint32_t id) {
  Octets b = {4};
  Put16(b, as > 65535 ? 23456 : static_cast<uint16_t>(as));
  Put16(b, hold);
  Put32(b, id);
  Octets caps = {1, 4, 0, 1, 0, 1, 1, 4, 0, 1, 0, 133, 2, 0, 65, 4};
  Put32(caps, as);
  b.push_back(static_cast<uint8_t>(2 + caps.size()));
  b.push_back(2);
  b.push_back(static_cast<uint8_t>(caps.size()));
  b.insert(b.end(), caps.begin(), caps.end());
  return Message(1, b);
}

// The buffer is zeroed and gethostname is given one octet less than its size, so the text stays
// terminated even when the name is cut. The result is limited to 64 characters, as ExpectedOpen
// encodes it.
std::string HostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return std::string(buf).substr(0, 64);
}

// The OPEN the speaker must send, written out field by field.
Octets ExpectedOpen(uint32_t local_as, uint32_t router_id, bool ibgp) {
  // Capabilities in the exact order the speaker writes them. The host entry's length is the host
  // size plus 2: one octet for the host's own length and one trailing zero octet.
  Octets caps = {2, 0};
  const std::string host = HostName();
  caps.push_back(73);
  caps.push_back(static_cast<uint8_t>(host.size() + 2));
  caps.push_back(static_cast<uint8_t>(host.size()));
  caps.insert(caps.end(), host.begin(), host.end());
  caps.push_back(0);
  // The extra string capability appears only in sessions where both sides have the same AS.
  if (ibgp) {
    const std::string v = "divorarored/0.1.0";
    caps.push_back(75);
    caps.push_back(static_cast<uint8_t>(v.size() + 1));
    caps.push_back(static_cast<uint8_t>(v.size()));
    caps.insert(caps.end(), v.begin(), v.end());
  }
  for (uint8_t c : {1, 4, 0, 1, 0, 1, 1, 4, 0, 1, 0, 133, 65, 4}) caps.push_back(c);
  Put32(caps, local_as);
  for (uint8_t c : {5, 12, 0, 1, 0, 1, 0, 2, 0, 1, 0, 133, 0, 2}) caps.push_back(c);
  // 90 is the hold time the speaker offers. An AS above 65535 goes into the two-octet field as
  // 23456, as in PeerOpen.
  Octets b = {4};
  Put16(b, local_as > 65535 ? 23456 : static_cast<uint16_t>(local_as));
  Put16(b, 90);
  Put32(b, router_id);
  b.push_back(static_cast<uint8_t>(caps.size() + 2));
  b.push_back(2);
  b.push_back(static_cast<uint8_t>(caps.size()));
  b.insert(b.end(), caps.begin(), caps.end());
  return Message(1, b);
}

const Octets kKeepalive = Message(4, {});

class LoopbackSpeaker : public ::testing::Test {
 protected:
  void Start(uint32_t local_as, const std::string& router_id = "10.0.0.1") {
    sp_.Serve();
    port_ = FreePort();
    auto st = sp_.StartBgp({local_as, router_id, port_});
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  void Add(const char* address, uint32_t peer_as, std::string local_address = "") {
    auto st = sp_.AddPeer({address, peer_as, std::move(local_address), {{1, 1}, {1, 133}}});
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  std::vector<std::pair<std::string, int>> Peers() {
    std::vector<std::pair<std::string, int>> out;
    EXPECT_TRUE(
        sp_.ListPeers(std::stop_token{},
                      [&](std::string_view a, int s) { out.emplace_back(std::string(a), s); })
            .ok());
    return out;
  }
  // Waits (at most `tenths` / 10 s) for a neighbour to reach a state.
  bool WaitFor(const std::string& address, SessionState want, int tenths = 50) {
    for (int i = 0; i < tenths * 10; ++i) {
      for (const auto& [a, s] : Peers()) {
        if (a == address && s == static_cast<int>(want)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Speaker sp_;
  int port_ = 0;
};

struct HandshakeCase {
  const char* name;
  uint32_t local_as;
  uint32_t peer_as;
};

class Handshake : public LoopbackSpeaker, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, OpenOctetsEstablishedAndCeaseOnStop) {
  const HandshakeCase& c = GetParam();
  Start(c.local_as);
  Add("127.0.0.2", c.peer_as);
  EXPECT_EQ(Peers(), (std::vector<std::pair<std::string, int>>{{"127.0.0.2", 3}}));

  TestPeer peer("127.0.0.2", port_);
  ASSERT_TRUE(peer.connected());
  auto open = peer.Read();
  ASSERT_TRUE(open);
  // The OPEN carries the extra string capability exactly when the two AS numbers are equal.
  EXPECT_EQ(*open, ExpectedOpen(c.local_as, 0x0A000001, c.local_as == c.peer_as));
  EXPECT_TRUE(WaitFor("127.0.0.2", SessionState::kOpenSent));

  // A valid OPEN is answered with a KEEPALIVE, and the neighbour's KEEPALIVE then completes the
  // handshake.
  peer.Send(PeerOpen(c.peer_as, 90, 0x0A000002));
  EXPECT_EQ(peer.Read(), kKeepalive);
  peer.Send(kKeepalive);
  ASSERT_TRUE(WaitFor("127.0.0.2", SessionState::kEstablished));

  sp_.StopBgp();
  // StopBgp returns only once the Cease is written and the connection closed.
  peer.DontWait();
  EXPECT_EQ(peer.ReadType(3), Message(3, {6, 3}));
  EXPECT_TRUE(peer.ClosedSilently());
  // After a stop no neighbours remain and paths are refused. A second StopBgp has nothing to stop
  // and must still return.
  EXPECT_TRUE(Peers().empty());
  auto st = sp_.AddPath(Path{1, 1, IPv4Prefix{"192.0.2.7", 32}, {OriginAttr{2}}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "bgp server hasn't started yet");
  sp_.StopBgp();  // finds nothing
}

// In As65535 the local AS still fits two octets, while the peer's 65536 is sent as 23456 in
// PeerOpen.
INSTANTIATE_TEST_SUITE_P(Session, Handshake,
                         ::testing::Values(HandshakeCase{"Ebgp", 64500, 64501},
                                           HandshakeCase{"Ibgp", 64500, 64500},
                                           HandshakeCase{"FourOctetAs", 4200000000u, 4200000001u},
                                           HandshakeCase{"As65535", 65535, 65536}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& i) {
                           return std::string(i.param.name);
                         });

// Timers on a real connection: hold time 3 offered, so keepalives every
// second; a silent neighbour is dropped with 4/0, and after 5 s in IDLE the
// neighbour is ACTIVE again and takes a new connection.
TEST_F(LoopbackSpeaker, KeepalivesHoldTimerAndIdleHold) {
  Start(64500);
  Add("127.0.0.2", 64501);
  {
    TestPeer peer("127.0.0.2", port_);
    ASSERT_TRUE(peer.Read());
    // Offering a hold time of 3 makes the speaker send keepalives about every second.
    peer.Send(PeerOpen(64501, 3, 0x0A000002));
    EXPECT_EQ(peer.Read(), kKeepalive);
    peer.Send(kKeepalive);
    ASSERT_TRUE(WaitFor("127.0.0.2", SessionState::kEstablished));
    int keepalives = 0;
    std::optional<Octets> m;
    // This neighbour sends nothing further, so after some keepalives the speaker's hold timer
    // expires. The first message that is not a KEEPALIVE must then be the 4/0 notification. Each
    // Read waits at most 5 s.
    for (int i = 0; i < 10; ++i) {
      m = peer.Read();
      if (!m || *m != kKeepalive) break;
      ++keepalives;
    }
    EXPECT_GE(keepalives, 1);
    EXPECT_EQ(m, Message(3, {4, 0}));
    EXPECT_TRUE(peer.ClosedSilently());
  }
  EXPECT_TRUE(WaitFor("127.0.0.2", SessionState::kIdle));
  // Waits up to 10 s, enough to cover the 5 s spent in IDLE.
  ASSERT_TRUE(WaitFor("127.0.0.2", SessionState::kActive, 100));
  TestPeer again("127.0.0.2", port_);
  EXPECT_TRUE(again.Read().has_value());
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, RefusedOpenGetsItsNotificationBeforeTheClose) {
  Start(64500);
  Add("127.0.0.2", 64501);
  TestPeer peer("127.0.0.2", port_);
  ASSERT_TRUE(peer.Read());
  // A hold time of 2 is refused with 2/6. The speaker must write the notification before closing,
  // so Read sees it and then the end of stream.
  peer.Send(PeerOpen(64501, 2, 0x0A000002));
  EXPECT_EQ(peer.Read(), Message(3, {2, 6}));
  EXPECT_TRUE(peer.ClosedSilently());
  EXPECT_TRUE(WaitFor("127.0.0.2", SessionState::kIdle));
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, UpdateBeforeEstablishedIsAnFsmError) {
  Start(64500);
  Add("127.0.0.2", 64501);
  TestPeer peer("127.0.0.2", port_);
  ASSERT_TRUE(peer.Read());
  // An UPDATE sent while the session still awaits the neighbour's OPEN is answered with 5/0.
  peer.Send(Message(2, {0, 0, 0, 0}));
  EXPECT_EQ(peer.Read(), Message(3, {5, 0}));
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, BadMarkerIsAHeaderError) {
  Start(64500);
  Add("127.0.0.2", 64501);
  TestPeer peer("127.0.0.2", port_);
  ASSERT_TRUE(peer.Read());
  Octets bad = kKeepalive;
  // Clearing one marker octet turns a valid KEEPALIVE into a header error, answered with 1/1.
  bad[3] = 0;
  peer.Send(bad);
  EXPECT_EQ(peer.Read(), Message(3, {1, 1}));
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, ClosesUnwantedConnectionsWithoutAMessage) {
  Start(64500);
  Add("127.0.0.2", 64501, "127.0.0.1");
  Add("127.0.0.3", 64501);
  {
    TestPeer stranger("127.0.0.9", port_);  // not a neighbour
    ASSERT_TRUE(stranger.connected());
    EXPECT_TRUE(stranger.ClosedSilently());
  }
  {
    TestPeer wrong_local("127.0.0.2", port_, "127.0.0.5");  // not the local address
    ASSERT_TRUE(wrong_local.connected());
    EXPECT_TRUE(wrong_local.ClosedSilently());
  }
  {
    TestPeer right_local("127.0.0.2", port_, "127.0.0.1");
    EXPECT_TRUE(right_local.Read().has_value());
  }
  TestPeer first("127.0.0.3", port_);
  ASSERT_TRUE(first.Read().has_value());
  // A second connection from a neighbour whose session is already in OPENSENT is dropped without a
  // message.
  TestPeer second("127.0.0.3", port_);  // the session is in OPENSENT now
  ASSERT_TRUE(second.connected());
  EXPECT_TRUE(second.ClosedSilently());
  sp_.StopBgp();
  EXPECT_TRUE(first.ClosedSilently());  // OPENSENT: closed without a Cease
}

TEST_F(LoopbackSpeaker, StartAndAddErrors) {
  sp_.Serve();
  // The rejected cases are port 70000 (out of range), a zoned router id, and a text that is not an
  // address.
  EXPECT_FALSE(sp_.StartBgp({64500, "10.0.0.1", 70000}).ok());
  EXPECT_FALSE(sp_.StartBgp({64500, "fe80::1%lo", -1}).ok());
  EXPECT_FALSE(sp_.StartBgp({64500, "not-an-address", -1}).ok());
  auto before = sp_.AddPath(Path{1, 1, IPv4Prefix{"192.0.2.7", 32}, {OriginAttr{2}}});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message, "bgp server hasn't started yet");

  // Port -1 starts without a listener. A neighbour address that is already configured is refused
  // even with another AS. A zoned address whose interface does not exist, given with no local
  // address, is refused too.
  ASSERT_TRUE(sp_.StartBgp({64500, "10.0.0.1", -1}).ok());  // no listener at all
  Add("127.0.0.2", 64501);
  EXPECT_FALSE(sp_.AddPeer({"127.0.0.2", 64502, "", {{1, 1}}}).ok());
  EXPECT_FALSE(sp_.AddPeer({"fe80::1%no-such-if0", 64502, "", {{1, 1}}}).ok());
  EXPECT_EQ(Peers(), (std::vector<std::pair<std::string, int>>{{"127.0.0.2", 3}}));
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, PortInUse) {
  Start(64500);
  Speaker other;
  other.Serve();
  // The port is already bound by the first speaker, so a second StartBgp on it fails.
  EXPECT_FALSE(other.StartBgp({64500, "10.0.0.1", port_}).ok());
  sp_.StopBgp();
}

TEST_F(LoopbackSpeaker, ListingHonoursTheStopToken) {
  Start(64500);
  Add("127.0.0.2", 64501);
  Add("127.0.0.3", 64501);
  std::stop_source stop;
  int calls = 0;
  // The callback requests a stop on its first call, so listing ends after one of the two
  // neighbours and still reports ok.
  EXPECT_TRUE(sp_.ListPeers(stop.get_token(),
                            [&](std::string_view, int) {
                              ++calls;
                              stop.request_stop();
                            })
                  .ok());
  EXPECT_EQ(calls, 1);
  sp_.StopBgp();
}

}  // namespace
}  // namespace speaker
