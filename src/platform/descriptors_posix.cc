/*
 * Waits on descriptors and writes to them, with time limits counted on CLOCK_MONOTONIC, which
 * setting the wall clock does not move. write_all loops over short writes and, given a deadline,
 * alternates poll with writes of at most 256 bytes. wait_with_wake adds the signals' wake pipe to
 * the caller's descriptors and turns one ppoll into a WaitEnd. Failed fcntl and ppoll calls go to
 * fatal_error, but write_all only returns false: fatal_error itself writes through it and would
 * recurse.
 */
#include "platform/descriptors_posix.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fatal_error.h"

namespace cvrisk {
namespace {

// What a poll's POLLOUT promises room for: a pipe's atomic write, a terminal's wake-up mark.
constexpr std::size_t kPieceAfterWait = 256;

}  // namespace

void set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // F_SETFL replaces all the status flags, so the current ones are passed back with the new one.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fatal_error("fcntl");
}

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

SteadyClock::time_point SteadyClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::duration_cast<duration>(std::chrono::seconds(now.tv_sec) +
                                                         std::chrono::nanoseconds(now.tv_nsec)));
}

bool write_all(int fd, std::string_view bytes, long long deadline_ms) {
  while (!bytes.empty()) {
    if (deadline_ms != kNoDeadline) {
      // Waiting before the write keeps a blocking descriptor from blocking too.
      pollfd room{fd, POLLOUT, 0};
      // Clamped because poll takes a negative timeout as forever; zero makes it look once and
      // return. Recomputed on each pass, so interruptions do not extend the deadline.
      const long long left = std::max(0LL, deadline_ms - monotonic_ms());
      const int ready = poll(&room, 1, static_cast<int>(std::min(left, 60'000LL)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (room.revents & POLLOUT) == 0) return false;
    }
    // After a wait, small pieces: room for them is what the wait showed.
    const std::size_t piece =
        deadline_ms == kNoDeadline ? bytes.size() : std::min(bytes.size(), kPieceAfterWait);
    const ssize_t n = write(fd, bytes.data(), piece);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      if (deadline_ms != kNoDeadline && monotonic_ms() >= deadline_ms) return false;
    } else if (n == 0 || deadline_ms == kNoDeadline || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

WaitEnd wait_with_wake(std::span<pollfd> fds, PosixSignals& signals,
                       std::chrono::steady_clock::time_point deadline) {
  constexpr std::size_t kMost = 4;
  if (fds.size() > kMost) std::abort();  // a programming error
  // One slot more than the caller may fill, for the wake pipe, since ppoll takes a single array.
  pollfd all[kMost + 1];
  std::copy(fds.begin(), fds.end(), all);
  pollfd& wake = all[fds.size()];
  wake = {signals.wake_fd(), POLLIN, 0};

  const auto left =
      std::max(std::chrono::steady_clock::duration::zero(), deadline - SteadyClock::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  // 1.5 s left becomes 1 second and 500,000,000 ns; tv_nsec must stay below a second.
  const timespec timeout{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
  // The stop is let through: a terminal may hold it back everywhere else.
  const int ready = ppoll(all, fds.size() + 1, &timeout, &signals.stop_allowed_mask());
  if (ready < 0) {
    if (errno != EINTR) fatal_error("ppoll");
    // After a failed ppoll, revents may hold results of an earlier wait.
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
