#pragma once
// A TCP port that nothing holds right now, for a listener a test is about to
// start. Chosen at random below the kernel's ephemeral range (which starts at
// 32768 by default): the kernel's own choice for a bind to port 0 comes from
// that range, and the outgoing connections of tests running at the same time
// (thousands in the flood tests) take ports from it too, so a port found free
// there is often gone by the time the daemon binds it. Below the range only
// another test picking the same number can take it, and the random start per
// call makes that rare.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>

namespace testsupport {

inline uint16_t PickFreeTcpPort() {
  static thread_local std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> pick(20000, 32767);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(rng));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    // Without SO_REUSEADDR and on the wildcard address, the bind fails when
    // any socket on any local address still holds the port (TIME_WAIT too).
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  std::abort();  // 2,000 taken ports in a row: the machine is not fit for these tests
}

}  // namespace testsupport
