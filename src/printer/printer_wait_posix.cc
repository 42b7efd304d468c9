/*
 * Loops over wait_with_wake for the printer ports until a descriptor is ready, the deadline passes
 * or the run must end, and builds growing pauses on that same loop.
 */
#include "printer/printer_wait_posix.h"

#include <algorithm>
#include <utility>

#include "platform/descriptors_posix.h"

namespace cvrisk {

PrinterWait::PrinterWait(PosixSignals& signals, WaitHook on_signal)
    : signals_(signals), on_signal_(std::move(on_signal)) {}

bool PrinterWait::run_must_end() const {
  return signals_.end_requested() || signals_.break_requested();
}

PrinterWait::End PrinterWait::until(std::span<pollfd> fds, Clock::time_point deadline,
                                    bool end_may_interrupt) {
  for (;;) {
    // Tested before each wait, so an end request that came with a signal is seen right after the
    // hook.
    if (end_may_interrupt && run_must_end()) return End::RunMustEnd;
    switch (wait_with_wake(fds, signals_, deadline)) {
      case WaitEnd::Ready:
        return End::Ready;
      case WaitEnd::Deadline:
        return End::Deadline;
      case WaitEnd::Signalled:
        if (on_signal_) on_signal_();
        break;
    }
  }
}

PrinterWait::End PrinterWait::pause(Clock::time_point deadline) {
  const auto pause_end = std::min(deadline, Clock::now() + pause_);
  pause_ = std::min(pause_ * 2, kLongestPause);
  const End end = until({}, pause_end);
  // With a 16 ms pause and 30 ms left this gives Ready; the next pause, 32 ms, is cut to the
  // deadline and gives Deadline.
  if (end == End::Deadline && pause_end < deadline) return End::Ready;
  return end;
}

void PrinterWait::reset_pause() { pause_ = std::chrono::milliseconds{1}; }

}  // namespace cvrisk
