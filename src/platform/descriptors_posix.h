#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <string_view>

#include "platform/signals_posix.h"

namespace cvrisk {

// Makes reads and writes on `fd` return EAGAIN instead of blocking. The descriptor must be
// open: a failure goes to fatal_error.
void set_non_blocking(int fd);

// Now on CLOCK_MONOTONIC, in milliseconds. Async-signal-safe.
long long monotonic_ms();

// std::chrono::steady_clock, read straight from CLOCK_MONOTONIC, the clock it stands on: the
// C++ library's own now() is the one call that would bring another 64 KiB of it into memory.
struct SteadyClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

inline constexpr long long kNoDeadline = -1;

// Writes all of `bytes`, going on after short and interrupted writes; false once a write fails
// otherwise. Without a deadline EAGAIN is a failure. With one (a monotonic_ms() moment), each
// write first waits for room until the deadline, and what does not go by then is dropped, so
// that a device that takes nothing cannot hold the caller up; a deadline already past tries
// only what goes at once. Async-signal-safe.
bool write_all(int fd, std::string_view bytes, long long deadline_ms = kNoDeadline);

// What ended a wait_with_wake.
enum class WaitEnd {
  Ready,      // one of the descriptors has an event: see its revents
  Signalled,  // a signal came: its flag in PosixSignals says which
  Deadline,   // the deadline passed first
};

// Blocks, using no processor time, until one of `fds` has an event, a signal comes or
// `deadline` passes. The signal handlers write to the wake pipe of `signals`, which this polls
// too (and drains), so a signal that came after the caller last looked at the flags ends the
// wait at once. A signal is told before a ready descriptor, so that the caller acts on it
// first. Entries whose fd is -1 are left out, so an empty span waits for a signal or the
// deadline alone. A stop (SIGTSTP) held back by a StopHold is let through while it waits.
// At most four descriptors.
WaitEnd wait_with_wake(std::span<pollfd> fds, PosixSignals& signals,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace cvrisk
