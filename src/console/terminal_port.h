#pragma once

#include "console/screen.h"

namespace cvrisk {

// One key press as the PC keyboard gives it: a character code 1-255, or code 0 with the key's
// extended number for keys that have no character.
struct Key {
  int code = 0;
  int extended = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;
inline constexpr int kExtendedLeftArrow = 75;

// What the console needs from the device beneath it: a place to show the screen model, the
// keyboard with its type-ahead buffer, and the break request. The POSIX terminal implements
// it; tests use a scripted one.
class TerminalPort {
 public:
  enum class Wake {
    KeyWaiting,      // a key waits in the type-ahead buffer (it is not taken)
    BreakRequested,  // only when asked for: the break request is set
    Ended,           // the run must end now: hang-up, end of input, SIGTERM, a dead terminal
  };

  virtual ~TerminalPort() = default;

  // Shows `screen` on the device, sending only what changed since the last call.
  virtual void present(const Screen& screen) = 0;
  // Blocks, using no CPU, until a key waits or the run must end; with `wake_on_break` also
  // returns as soon as the break request is set.
  virtual Wake wait(bool wake_on_break) = 0;
  // Takes the oldest waiting key. Precondition: wait() returned KeyWaiting since the last take.
  virtual Key take_key() = 0;
  // The break request: set asynchronously, cleared only by clear_break().
  virtual bool break_pending() = 0;
  virtual void clear_break() = 0;
  // Throws away every key in the type-ahead buffer, including bytes not yet read.
  virtual void discard_type_ahead() = 0;
  // For waits that are not the port's own (the printer's): after a resize or a continue, shows
  // the screen again now, as a wait would. A port with nothing to draw again does nothing.
  virtual void redraw_if_disturbed() {}
  // The run ends after the next present: from now on what the device does not take within a
  // moment may be dropped, so that a device that takes nothing cannot hold up the end.
  virtual void run_ending() {}
};

}  // namespace cvrisk
