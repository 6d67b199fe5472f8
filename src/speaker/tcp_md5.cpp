/*
 * Installs a TCP-MD5 key for one remote address through the TCP_MD5SIG socket option: the remote
 * goes into tcpm_addr as a sockaddr_in or sockaddr_in6, chosen by its family, and the raw key
 * bytes are copied after their length.
 */
#include "speaker/tcp_md5.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace speaker {

std::error_code SetTcpMd5Key(int fd, const netaddr::Addr& remote, std::string_view key) {
  // A longer key would not fit in tcpm_key, so it is refused before anything is copied.
  if (key.size() > TCP_MD5SIG_MAXKEYLEN) return std::make_error_code(std::errc::invalid_argument);
  tcp_md5sig sig{};
  if (remote.Is4()) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    std::memcpy(&sin.sin_addr, remote.bytes.data(), 4);
    std::memcpy(&sig.tcpm_addr, &sin, sizeof sin);
  } else {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    std::memcpy(&sin6.sin6_addr, remote.bytes.data(), 16);
    std::memcpy(&sig.tcpm_addr, &sin6, sizeof sin6);
  }
  // A zero-length key is passed through unchanged as keylen 0.
  sig.tcpm_keylen = static_cast<uint16_t>(key.size());
  std::memcpy(sig.tcpm_key, key.data(), key.size());
  if (::setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof sig) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace speaker
