#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <span>

#include "platform/descriptors_posix.h"
#include "platform/signals_posix.h"

namespace cvrisk {

// Called while a printer port waits, each time a signal woke the wait, so that the terminal can
// draw the screen again at once after a resize or a continue (main sets it). Must not throw.
using WaitHook = std::function<void()>;

// How both printer ports wait: on their descriptors and the signal wake pipe together, up to a
// deadline, with no timer and no signal of their own. A signal that does not end the run only
// calls the hook; the wait goes on to the same deadline.
class PrinterWait {
 public:
  using Clock = SteadyClock;
  enum class End {
    Ready,       // until(): a descriptor has an event; pause(): time to try again
    Deadline,    // the deadline passed
    RunMustEnd,  // the break key, SIGTERM or a hang-up
  };
  // The longest pause: how late a device that cannot be polled, or a lock, is tried again.
  static constexpr std::chrono::milliseconds kLongestPause{100};

  PrinterWait(PosixSignals& signals, WaitHook on_signal);

  bool run_must_end() const;

  // Until one of `fds` has an event (revents set), the deadline passes or, when
  // `end_may_interrupt`, the run must end.
  End until(std::span<pollfd> fds, Clock::time_point deadline, bool end_may_interrupt = true);

  // For what poll cannot wait for: a device whose driver says it can take a byte when it cannot
  // (the parallel port's), a lock held by another run. Waits on the wake pipe alone, 1 ms the
  // first time after reset_pause() and twice as long each time after, up to kLongestPause, so
  // that a long wait costs ten wake-ups a second and a short one little delay.
  End pause(Clock::time_point deadline);
  void reset_pause();

 private:
  PosixSignals& signals_;
  WaitHook on_signal_;
  std::chrono::milliseconds pause_{1};
};

}  // namespace cvrisk
