/*
 * Writes until nothing is left, waiting for room only after the descriptor refuses bytes, so a
 * blocking one waits inside write itself.
 */
#include "terminal/send_all_posix.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/descriptors_posix.h"

namespace cvrisk {

Sent send_all(int fd, std::string_view bytes, PosixSignals& signals, Patience patience,
              std::size_t* taken) {
  using Clock = SteadyClock;
  std::size_t unused = 0;
  std::size_t& count = taken != nullptr ? *taken : unused;
  count = 0;
  Clock::time_point last_taken = Clock::now();
  while (!bytes.empty()) {
    // Looked at before each write, so an end request cuts even a device with room; empty `bytes`
    // still give All.
    if (signals.end_requested()) return Sent::Cut;
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      count += static_cast<std::size_t>(n);
      last_taken = Clock::now();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool short_patience = patience == Patience::Short || signals.break_requested();
      // Worked out anew on each pass, so a break request during an unbounded wait sets a deadline
      // on the next one. After a 5 s stall that deadline is already 4.9 s past.
      const Clock::time_point deadline =
          short_patience ? last_taken + kShortPatience : Clock::time_point::max();
      pollfd room{fd, POLLOUT, 0};
      if (wait_with_wake({&room, 1}, signals, deadline) == WaitEnd::Deadline) return Sent::Cut;
    } else {
      // A write that returns 0 ends here too, as retrying it could spin.
      return Sent::Failed;
    }
  }
  return Sent::All;
}

}  // namespace cvrisk
