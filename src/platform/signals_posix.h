#pragma once

#include <signal.h>

#include "platform/fatal_error.h"

namespace cvrisk {

// What the signal handlers do to the terminal. Each must use async-signal-safe calls alone.
struct TerminalRestore {
  // Put back for good: before the process dies of a signal or leaves through fatal_error.
  void (*at_end)();
  // Put back for the shell, keys typed ahead kept, just before the process stops.
  void (*for_stop)();
  // The run's own modes again, after the process was continued.
  void (*after_continue)();
};

// The signal handling of the run. main owns the one object and hands it to the terminal; the
// handlers themselves need static storage, so only one may exist at a time.
//
// The handlers are installed without SA_RESTART, so that blocked calls return (only the
// continue, which needs no such return, restarts them):
// - SIGQUIT (the break key, Ctrl+\) and SIGINT set the break request;
// - SIGTERM and SIGHUP ask for the run to end; SIGWINCH notes a resize;
// - SIGTSTP puts the terminal back and stops the process; SIGCONT, also after a SIGSTOP,
//   applies the run's modes again and notes that the screen must be drawn again;
// - every other signal whose default action ends the process puts the terminal back and then
//   ends it with that default action (one inherited as ignored stays ignored);
// - SIGPIPE and SIGXFSZ are ignored, so that a write past the end of a pipe or past the
//   file-size limit fails with an error instead of ending the process;
// - SIGCHLD inherited as ignored is put back to its default, so that a child's exit status
//   can be waited for.
// Flag handlers write a byte to a self-pipe, so that a poll on wake_fd() wakes up.
// A real-time signal that the environment keeps for itself (valgrind, a debugger: sigaction
// refuses it with EINVAL) is left as it is. Every other call's failure here is impossible in a
// sane system and goes to fatal_error, which names the signal for a sigaction.
class PosixSignals {
 public:
  // Also unblocks, for the lifetime of the object, the signals that the run relies on, in case
  // the parent left them blocked.
  PosixSignals();
  // Puts back every disposition and the signal mask found at the start, except that the break
  // signals (SIGINT, SIGQUIT) stay ignored: the process is about to exit, and a break key
  // pressed at the terminal it has just put back must not kill it.
  ~PosixSignals();
  PosixSignals(const PosixSignals&) = delete;
  PosixSignals& operator=(const PosixSignals&) = delete;

  // The terminal's restore steps, used by the handlers from now on; null for none. The
  // functions must stay valid until they are detached.
  void attach(const TerminalRestore* restore);

  bool break_requested() const;
  void clear_break();
  bool end_requested() const;
  // True once per resize since the last call.
  bool take_resize();
  // True once per continue since the last call.
  bool take_continued();

  // Read end of the self-pipe: readable whenever a signal arrived since the last drain().
  int wake_fd() const;
  void drain();

  // The signal mask for a wait under a StopHold: the mask of the run, with SIGTSTP let through.
  const sigset_t& stop_allowed_mask() const;
};

// Holds back SIGTSTP for its lifetime, so that the stop handler, which reads the unread keys
// into the terminal's stash, cannot run while the terminal itself reads or drops keys; the
// waits let it through (stop_allowed_mask()).
class StopHold {
 public:
  StopHold();
  ~StopHold();
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;

 private:
  sigset_t saved_;
};

// For code that runs in signal handlers or on the fatal path and has no PosixSignals at hand.
// Async-signal-safe.
namespace posix_signals {
// Puts the attached terminal back for good, if one is attached.
void restore_terminal_at_end();
}  // namespace posix_signals

}  // namespace cvrisk
