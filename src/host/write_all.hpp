#pragma once
// Writing a whole buffer to a descriptor: a pipe to the database service, or
// a client's socket in browser mode.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace sorvel::host {

// Writes all of `data`, in as many writes as `fd` takes. When a non-blocking
// `fd` is full, `wait_for_room()` waits until it can take more (false gives
// up with ETIMEDOUT). Returns 0, or the system's error number. A closed
// socket is an error number, never a SIGPIPE.
template <class WaitForRoom>
int write_all(int fd, std::string_view data, WaitForRoom&& wait_for_room) {
  bool socket = true;
  while (!data.empty()) {
    ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
    if (n < 0 && errno == ENOTSOCK && socket) {
      socket = false;
      continue;
    }
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for_room()) return ETIMEDOUT;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

// The same on a blocking descriptor.
inline int write_all(int fd, std::string_view data) {
  return write_all(fd, data, [] { return false; });
}

}  // namespace sorvel::host
