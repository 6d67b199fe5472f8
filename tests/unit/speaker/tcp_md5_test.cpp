// TCP-MD5 keys on real loopback sockets: a connection comes up only when both
// ends hold the same key for each other's address, and a key for one address
// leaves connections from others alone.
#include "speaker/tcp_md5.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace speaker {
namespace {

netaddr::Addr Loopback(uint8_t last) {
  return netaddr::Addr::FromV4((127u << 24) | last);
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A listener on 127.0.0.1 with an ephemeral port.
int Listen(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ADD_FAILURE() << "listen: " << std::strerror(errno);
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// Whether a non-blocking connect from 127.0.0.1 to the port completes
// within the wait (a segment with a missing or wrong signature is dropped by
// the kernel, so the handshake never completes).
bool Connects(int fd, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0 && errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 1500) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

TEST(TcpMd5, HandshakeNeedsTheSameKeyOnBothEnds) {
  const struct {
    const char* name;
    std::optional<std::string> listener_key;  // for 127.0.0.1
    std::optional<std::string> client_key;    // for 127.0.0.1
    bool other_address_key;                   // listener also holds a key for 127.0.0.9
    bool connects;
  } cases[] = {
      {"no keys", std::nullopt, std::nullopt, false, true},
      {"same key", "s3cret", "s3cret", false, true},
      {"longest key", std::string(80, 'k'), std::string(80, 'k'), false, true},
      {"wrong key", "s3cret", "other", false, false},
      {"client without key", "s3cret", std::nullopt, false, false},
      {"listener without key", std::nullopt, "s3cret", false, false},
      {"key for another address only", std::nullopt, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    Fd listener(Listen(port));
    if (auto err = SetTcpMd5Key(listener.fd, Loopback(9), "x");
        err == std::errc::no_protocol_option) {
      GTEST_SKIP() << "kernel without TCP-MD5 support";
    }
    ASSERT_FALSE(SetTcpMd5Key(listener.fd, Loopback(9), ""));  // removes it again
    if (c.other_address_key) {
      ASSERT_FALSE(SetTcpMd5Key(listener.fd, Loopback(9), "x"));
    }
    if (c.listener_key) {
      ASSERT_FALSE(SetTcpMd5Key(listener.fd, Loopback(1), *c.listener_key));
    }
    Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (c.client_key) {
      ASSERT_FALSE(SetTcpMd5Key(client.fd, Loopback(1), *c.client_key));
    }
    EXPECT_EQ(Connects(client.fd, port), c.connects);
  }
}

TEST(TcpMd5, KeyLongerThanTheKernelTakesIsRefused) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(SetTcpMd5Key(s.fd, Loopback(1), std::string(81, 'k')), std::errc::invalid_argument);
}

}  // namespace
}  // namespace speaker
