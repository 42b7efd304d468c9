#include "platform/descriptors_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fatal_error.h"

namespace cvrisk {

void set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fatal_error("fcntl");
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

WaitEnd wait_with_wake(std::span<pollfd> fds, PosixSignals& signals,
                       std::chrono::steady_clock::time_point deadline) {
  constexpr std::size_t kMost = 3;
  if (fds.size() > kMost) std::abort();  // a programming error
  pollfd all[kMost + 1];
  std::copy(fds.begin(), fds.end(), all);
  pollfd& wake = all[fds.size()];
  wake = {signals.wake_fd(), POLLIN, 0};

  const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                             deadline - std::chrono::steady_clock::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
  const int ready = ppoll(all, fds.size() + 1, &timeout, nullptr);
  if (ready < 0) {
    if (errno != EINTR) fatal_error("ppoll");
    for (pollfd& fd : fds) fd.revents = 0;
  } else {
    std::copy(all, all + fds.size(), fds.begin());
  }
  if (ready < 0 || wake.revents != 0) {
    signals.drain();
    return WaitEnd::Signalled;
  }
  return ready == 0 ? WaitEnd::Deadline : WaitEnd::Ready;
}

}  // namespace cvrisk
