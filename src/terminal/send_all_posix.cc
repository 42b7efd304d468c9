#include "terminal/send_all_posix.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace cvrisk {

bool send_all(int fd, std::string_view bytes, PosixSignals& signals) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      if (signals.end_requested()) return false;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {signals.wake_fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) signals.drain();
      if (signals.end_requested()) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace cvrisk
