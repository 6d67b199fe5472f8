/*
 * Reads a file whole through POSIX open and read, retrying either call when a signal interrupts
 * it, and words any failure through FileError as the operation, the path and Reason's lower-cased
 * system text.
 */
#include "config/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace config {
namespace {

// strerror's text with its first letter in lower case, unless it starts an
// abbreviation ("RPC struct is bad").
std::string Reason(int err) {
  std::string s = std::strerror(err);
  // "No such file or directory" becomes "no such file or directory"; a one-letter text, or one
  // whose second letter is upper case, stays as it is.
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace

util::Error FileError(std::string_view op, const std::string& path, int err) {
  return util::Error{fmt::format("{} {}: {}", op, path, Reason(err))};
}

util::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return FileError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace config
